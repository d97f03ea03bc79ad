# Project-wide helpers: warnings for our own targets, sanitizers, form resources, and the
# registration of test programs with ctest.

set(RYVO_SANITIZE "" CACHE STRING "Comma-separated sanitizers (e.g. address,undefined)")
if(RYVO_SANITIZE)
    add_compile_options(-fsanitize=${RYVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${RYVO_SANITIZE})
endif()
# The fuzz preset instruments every library for coverage, so that a fuzz target linking the
# platform or the manager is guided by what it reaches inside them.
if(RYVO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ryvo_program_icon(<target> <png>)
# Gives a program its own window icon, decoded at build time into the resource
# :/ryvo/program.argb, which the platform shows without starting an image reader.
function(ryvo_program_icon target png)
    get_filename_component(png ${png} ABSOLUTE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon)
    set(raw ${dir}/program.argb)
    add_custom_command(OUTPUT ${raw}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:embed_image> --raw ${png} ${raw}
        DEPENDS embed_image ${png}
        COMMENT "Decoding the window icon of ${target}")
    qt_add_resources(${target} ${target}_icon PREFIX /ryvo BASE ${dir} FILES ${raw} OPTIONS -no-compress)
endfunction()

# ryvo_bind_locally(<target>)
# A shared library of the platform binds its references to what it defines itself (functions,
# type information, virtual tables) when it is linked, rather than through a symbol lookup at
# every program's start. Only the variables cmake/SharedData.list names stay shared by name, and
# the build fails when the library exports a writable one the list does not name.
function(ryvo_bind_locally target)
    set(list ${PROJECT_SOURCE_DIR}/cmake/SharedData.list)
    target_link_options(${target} PRIVATE LINKER:--dynamic-list=${list})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DLIST=${list} -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckSharedData.cmake
        VERBATIM)
endfunction()

# ryvo_program_lookup_order(<target>)
# The loader looks each symbol up in the program's libraries in the order the program names
# them, then in the libraries those need. A windowed program names Qt's libraries and the C and
# C++ runtime ahead of ours, so that the thousands of lookups Qt's libraries make among
# themselves while the program starts end before they reach ours. For programs that map Qt's
# widgets anyway: any other would map them for nothing.
function(ryvo_program_lookup_order target)
    target_link_options(${target} PRIVATE LINKER:--push-state,--no-as-needed
        $<TARGET_LINKER_FILE:Qt6::Widgets> $<TARGET_LINKER_FILE:Qt6::Gui> $<TARGET_LINKER_FILE:Qt6::Core>
        -lstdc++ -lgcc_s -l:libc.so.6 LINKER:--pop-state)
endfunction()

# ryvo_library_run_paths(<dir>)
# Gives every shared library and module under <dir> that kept the default run path "$ORIGIN":
# a library lies in lib/ beside the others it needs, where "$ORIGIN/../lib" names the same
# folder in other words, and the loader would search it once more under that spelling.
function(ryvo_library_run_paths dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(run_path ${target} INSTALL_RPATH)
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$" AND run_path STREQUAL CMAKE_INSTALL_RPATH)
            set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        ryvo_library_run_paths(${subdir})
    endforeach()
endfunction()

# Warnings as errors in our own code only; fixtures that misbehave on purpose may relax them.
function(ryvo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
endfunction()

# Form resources and embedded files: the helpers the kit gives host and plugin authors too.
include(${CMAKE_CURRENT_LIST_DIR}/RyvoKit.cmake)

# ryvo_test_environment(<out-var> [GUI] [SUPPRESSIONS <file>])
# The environment a test runs in, as a list of NAME=value for the ENVIRONMENT property: a cache
# folder in the build tree, never the user's. GUI adds
# what in-process widgets need without a desktop: Qt's offscreen platform, no session bus, and a
# private runtime folder in the build tree. Under RYVO_SANITIZE the leak checker reads the
# project's suppressions (scripts/lsan.supp), or SUPPRESSIONS, so that a leak report means the
# same with or without the asan test preset.
function(ryvo_test_environment out)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GUI" "SUPPRESSIONS" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ryvo_test_environment: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    # Plugin verdicts that hosts keep in the user's cache folder go to the build tree instead.
    set(env XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/tests/xdg-cache)
    if(arg_GUI)
        # Qt expects the runtime folder to be private to its user and warns about any other.
        set(runtime_dir ${PROJECT_BINARY_DIR}/tests/xdg-runtime)
        file(MAKE_DIRECTORY ${runtime_dir})
        file(CHMOD ${runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        list(APPEND env QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled: XDG_RUNTIME_DIR=${runtime_dir})
    endif()
    if(RYVO_SANITIZE)
        if(NOT arg_SUPPRESSIONS)
            set(arg_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/scripts/lsan.supp)
        endif()
        list(APPEND env LSAN_OPTIONS=suppressions=${arg_SUPPRESSIONS}:print_suppressions=0)
    endif()
    set(${out} ${env} PARENT_SCOPE)
endfunction()

# ryvo_gtest(<target> LABELS <label>... [GUI] [PREFIX <prefix>] [PRE_TEST])
# Registers every test of a GoogleTest program with ctest, labelled and given
# ryvo_test_environment's environment (GUI as there). A value-parameterised test is named by its
# index, not by gtest's print of the value: that print is often a byte dump, long and holding
# addresses that change from build to build. PRE_TEST lists the tests when ctest runs instead of
# right after the link, so that listing them needs nothing at build time beyond the program
# (neither a display nor files built after it).
function(ryvo_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;PRE_TEST" "PREFIX" "LABELS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_LABELS)
        message(FATAL_ERROR "ryvo_gtest(${target}): needs LABELS; unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(mode POST_BUILD)
    if(arg_PRE_TEST)
        set(mode PRE_TEST)
    endif()
    set(prefix)
    if(DEFINED arg_PREFIX)
        set(prefix TEST_PREFIX ${arg_PREFIX})
    endif()
    set(list_var ${target}_discovered)
    gtest_discover_tests(${target} ${prefix}
        NO_PRETTY_VALUES
        DISCOVERY_MODE ${mode}
        DISCOVERY_TIMEOUT 60
        TEST_LIST ${list_var})

    # gtest_discover_tests hands its PROPERTIES on as one flat list, so a list value (two labels,
    # an environment) would come apart into separate words. The properties are set instead by a
    # file that ctest reads after the one that adds the discovered tests and names them in list_var.
    # The list leaves out names with square brackets, which only a printed value would bring.
    set(gui)
    if(arg_GUI)
        set(gui GUI)
    endif()
    ryvo_test_environment(env ${gui})
    set(properties "LABELS [==[${arg_LABELS}]==]")
    if(env)
        string(APPEND properties " ENVIRONMENT [==[${env}]==]")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    file(WRITE ${script}
        "if(${list_var})\n"
        "  set_tests_properties(\${${list_var}} PROPERTIES ${properties})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
