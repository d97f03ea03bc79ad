ryvo_add_e2e_test(NAME e2e.pemmick SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_pemmick.py
    DEPENDS Pemmick Ostrabe adder_noexport)
