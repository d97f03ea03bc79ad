ryvo_add_e2e_test(NAME e2e.harness SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_harness.py DEPENDS e2e_probe)
