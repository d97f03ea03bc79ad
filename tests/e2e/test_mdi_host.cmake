ryvo_add_e2e_test(NAME e2e.mdi_host SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_mdi_host.py
    DEPENDS mdi_host Tirrelm tirrelm_no_exports TIMEOUT 120)
