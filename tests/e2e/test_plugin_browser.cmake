ryvo_add_e2e_test(NAME e2e.plugin_browser SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_plugin_browser.py
    DEPENDS plugin_browser greeter clock ryvo-plugin-scanner ryvo_fixture_throws_name ryvo_fixture_vet_segfault
    ryvo_fixture_vet_hang)
