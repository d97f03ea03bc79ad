# ryvo_add_e2e_test(NAME <name> SCRIPT <file.py> [ARGS <arg>...] [DEPENDS <target>...] [TIMEOUT <s>])
#
# Registers a black-box test: /usr/bin/python3 runs the script with `--bin-dir <the build's bin>`
# and the given arguments; the script drives the programs through tests/e2e/harness.py.
# The interpreter is Debian's own because python3-xlib is a Debian package.
# All e2e tests share one display, so they hold the `display` lock and never run in parallel.
set(RYVO_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RYVO_E2E_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with python3-xlib for the e2e tests")

function(ryvo_add_e2e_test)
    cmake_parse_arguments(PARSE_ARGV 0 E2E "" "NAME;SCRIPT;TIMEOUT" "ARGS;DEPENDS")
    if(NOT E2E_NAME OR NOT E2E_SCRIPT)
        message(FATAL_ERROR "ryvo_add_e2e_test: NAME and SCRIPT are required")
    endif()
    get_filename_component(script ${E2E_SCRIPT} ABSOLUTE)
    if(NOT EXISTS ${script})
        message(FATAL_ERROR "ryvo_add_e2e_test(${E2E_NAME}): no script ${script}")
    endif()
    if(NOT E2E_TIMEOUT)
        set(E2E_TIMEOUT 60)
    endif()

    # Every program lands in the one bin folder; the first target, when it exists, names it
    # through a generator expression so the path follows the target wherever it is built.
    set(bin_dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    foreach(target IN LISTS E2E_DEPENDS)
        if(NOT TARGET ${target})
            # Left registered: it fails saying the program is not built, which is the truth.
            message(WARNING "ryvo_add_e2e_test(${E2E_NAME}): target ${target} does not exist")
        endif()
    endforeach()
    if(E2E_DEPENDS)
        list(GET E2E_DEPENDS 0 first)
        if(TARGET ${first})
            set(bin_dir $<TARGET_FILE_DIR:${first}>)
        endif()
    endif()

    add_test(NAME ${E2E_NAME}
        COMMAND ${RYVO_E2E_PYTHON} ${script} --bin-dir ${bin_dir} ${E2E_ARGS}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # Not the GUI environment: the harness puts its programs on the display under xcb.
    ryvo_test_environment(env)
    list(APPEND env
        DBUS_SESSION_BUS_ADDRESS=disabled:
        PYTHONPATH=${RYVO_E2E_DIR}
        PYTHONDONTWRITEBYTECODE=1)
    set_tests_properties(${E2E_NAME} PROPERTIES
        LABELS e2e
        RESOURCE_LOCK display
        TIMEOUT ${E2E_TIMEOUT}
        ENVIRONMENT "${env}")
endfunction()
