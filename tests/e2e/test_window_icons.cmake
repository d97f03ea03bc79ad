ryvo_add_e2e_test(NAME e2e.window_icons SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_window_icons.py
    DEPENDS Halvorn Pemmick mdi_host plugin_browser)
