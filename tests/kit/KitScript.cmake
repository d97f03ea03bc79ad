# Helpers for the script tests that use the kit from outside the tree (cmake -P).

# run(COMMAND <command>... [OUTPUT <var>]): fails the test, showing both streams, unless the
# command exits 0; OUTPUT receives its standard output.
function(run)
    cmake_parse_arguments(RUN "" "OUTPUT" "COMMAND" ${ARGN})
    execute_process(COMMAND ${RUN_COMMAND}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        list(JOIN RUN_COMMAND " " shown)
        message(FATAL_ERROR "failed (${status}): ${shown}\n--- stdout\n${out}\n--- stderr\n${err}")
    endif()
    if(RUN_OUTPUT)
        set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
    endif()
endfunction()

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
    endif()
endfunction()

# expect_our_libraries_from(<program> <prefix>): the loader finds our libraries for the
# program in <prefix>/<libdir> (RYVO_LIBDIR: lib/<multiarch>), through its run path, and not
# in the build tree.
function(expect_our_libraries_from program prefix)
    run(COMMAND ldd ${program} OUTPUT ldd)
    foreach(lib IN ITEMS libryvoplatform libRyvoPluginManager)
        if(NOT ldd MATCHES "${lib}[^\n]*=> ${prefix}/(bin/\\.\\./)?${RYVO_LIBDIR}/")
            message(FATAL_ERROR "${program} does not find ${lib} in ${prefix}:\n${ldd}")
        endif()
    endforeach()
endfunction()

# expect_man_page(<prefix> <page file>): man finds the inspector's page beside the program on
# PATH and through MANPATH, and shows it. Machines without man skip this.
function(expect_man_page prefix page_file)
    find_program(MAN_PROGRAM man)
    if(NOT MAN_PROGRAM)
        return()
    endif()
    run(COMMAND ${CMAKE_COMMAND} -E env --unset=MANPATH PATH=${prefix}/bin:$ENV{PATH}
        ${MAN_PROGRAM} -w ryvo-inspect OUTPUT found)
    expect_equal("the page man finds beside bin/" "${found}" "${page_file}\n")
    run(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man MANWIDTH=200
        ${MAN_PROGRAM} -P cat ryvo-inspect OUTPUT page)
    foreach(part IN ITEMS "ryvo-inspect - load plugins" "--json" "EXIT STATUS")
        string(FIND "${page}" "${part}" at)
        if(at LESS 0)
            message(FATAL_ERROR "man ryvo-inspect lacks \"${part}\":\n${page}")
        endif()
    endforeach()
endfunction()

# The configure options for a project built against the kit, from GENERATOR, C_COMPILER,
# CXX_COMPILER and SANITIZE as the test was given them.
function(kit_build_options out)
    set(options -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
    if(SANITIZE)
        # The kit's libraries need the sanitizer runtime wherever they are linked.
        list(APPEND options "-DCMAKE_C_FLAGS=-fsanitize=${SANITIZE}" "-DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}")
    endif()
    set(${out} ${options} PARENT_SCOPE)
endfunction()
