ryvo_add_e2e_test(NAME e2e.halvorn SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_halvorn.py DEPENDS Halvorn)
