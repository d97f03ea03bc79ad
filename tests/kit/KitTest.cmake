# Installs the kit into a fresh prefix, builds two sample plugins from copies of their
# sources outside the tree (C++ through find_package, C through pkg-config), a small host and
# the kit's own copies of the example hosts (mdi_host, plugin_browser) through find_package,
# then loads the plugins with the installed inspector and the host.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#       -DCXX_COMPILER=... [-DSANITIZE=address,undefined] -P KitTest.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/KitScript.cmake)
include(${BUILD_DIR}/RyvoDebianBuild.cmake)
set(libdir ${RYVO_LIBDIR})

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/plugins)

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Headers in our own folder, libraries in the multiarch folder, the scanner in ours below it.
foreach(file IN ITEMS include/ryvo/RyvoPlugin.h include/ryvo/platform/Handles.h include/ryvo/RyvoPluginManager.h
        include/ryvo/platform/Icons.h include/ryvo/platform/Classes.h include/ryvo/PluginVetter.h
        ${libdir}/ryvo/ryvo-plugin-scanner ${libdir}/cmake/RyvoPluginManager/RyvoPluginManagerConfig.cmake
        ${libdir}/cmake/RyvoPluginManager/RyvoPluginManagerHost.cmake
        ${libdir}/pkgconfig/ryvo-plugin.pc ${libdir}/pkgconfig/ryvo-platform.pc bin/ryvo-inspect
        ${libdir}/cmake/RyvoPluginManager/RyvoKit.cmake ${libdir}/cmake/RyvoPluginManager/EmbedForm.cmake
        include/ryvo/platform/QtForms.h include/ryvo/platform/QtDispatch.h include/ryvo/platform/QtIcons.h
        ${libdir}/libTirrelm.so ${libdir}/libTirrelm.so.1 ${libdir}/libRyvoPluginManager.so.1 include/ryvo/formlib/Tirrelm.h
        share/ryvo/examples/plugins/greeter/Greeter.cpp share/ryvo/examples/plugins/clock/clock.c
        share/ryvo/examples/mdi_host/CMakeLists.txt share/ryvo/examples/plugin_browser/CMakeLists.txt
        share/man/man1/ryvo-inspect.1)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "the kit lacks ${file}")
    endif()
endforeach()

expect_man_page(${prefix} ${prefix}/share/man/man1/ryvo-inspect.1)

# Everything the installed programs need from us comes from the prefix, not the build tree.
expect_our_libraries_from(${prefix}/bin/ryvo-inspect ${prefix})

# Copies, so that no path leads back into the source tree.
file(COPY ${SOURCE_DIR}/examples/plugins/greeter ${SOURCE_DIR}/examples/plugins/clock
    ${SOURCE_DIR}/tests/kit/host DESTINATION ${WORK_DIR}/src)

kit_build_options(common)

# C++ through find_package.
run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src/greeter -B ${WORK_DIR}/build/greeter ${common}
    -DCMAKE_PREFIX_PATH=${prefix})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build/greeter)

# Plain C through pkg-config, with CMake kept away from the package.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${libdir}/pkgconfig)
run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src/clock -B ${WORK_DIR}/build/clock ${common}
    -DCMAKE_DISABLE_FIND_PACKAGE_RyvoPluginManager=ON)
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build/clock)
run(COMMAND pkg-config --cflags ryvo-plugin OUTPUT cflags)
string(REGEX REPLACE "^-I([^ \n]*).*" "\\1" include_dir "${cflags}")
get_filename_component(include_dir "${include_dir}" ABSOLUTE)
expect_equal("ryvo-plugin.pc's include folder" "${include_dir}" "${prefix}/include/ryvo")

# A host through find_package.
run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src/host -B ${WORK_DIR}/build/host ${common}
    -DCMAKE_PREFIX_PATH=${prefix})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build/host)

# The example hosts, from the kit's copies of their sources: forms, Qt widgets on them and the
# kit's form helpers, with nothing from the source tree.
foreach(example IN ITEMS mdi_host plugin_browser)
    file(COPY ${prefix}/share/ryvo/examples/${example} DESTINATION ${WORK_DIR}/src)
    run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src/${example} -B ${WORK_DIR}/build/${example} ${common}
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
    run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build/${example})
    # The work folder may lie inside the source tree (a build folder there); its paths are ours.
    file(READ ${WORK_DIR}/build/${example}/compile_commands.json commands)
    string(REPLACE "${WORK_DIR}/" "" outside "${commands}")
    string(FIND "${outside}" "${SOURCE_DIR}/" into_tree)
    if(NOT into_tree EQUAL -1)
        message(FATAL_ERROR "${example} built against the kit still reaches into the source tree:\n${commands}")
    endif()
    run(COMMAND ldd ${WORK_DIR}/build/${example}/${example} OUTPUT ldd)
    if(NOT ldd MATCHES "libryvoplatform[^\n]*=> ${prefix}/${libdir}/")
        message(FATAL_ERROR "${example} built against the kit does not find libryvoplatform in the prefix:\n${ldd}")
    endif()
endforeach()

file(COPY ${WORK_DIR}/build/greeter/greeter.so ${WORK_DIR}/build/clock/clock.so
    DESTINATION ${WORK_DIR}/plugins)

run(COMMAND ${prefix}/bin/ryvo-inspect ${WORK_DIR}/plugins OUTPUT inspected)
expect_equal("ryvo-inspect from the prefix" "${inspected}"
    "clock.so: loaded \"Clock\", icon\ngreeter.so: loaded \"Greeter\", icon\n")

run(COMMAND ${WORK_DIR}/build/host/kit_host ${WORK_DIR}/plugins OUTPUT hosted)
expect_equal("the host built against the kit" "${hosted}"
    "Clock 32x32\nGreeter 32x32\nlisted Clock\nlisted Greeter\nleft 1\n")
# The vetting recipe of docs/vetting.md: a plugin that crashes is kept out, the rest load;
# the second run takes every verdict from the cache, which lives where the test says.
file(MAKE_DIRECTORY ${WORK_DIR}/vetted)
file(COPY ${WORK_DIR}/build/greeter/greeter.so ${WORK_DIR}/build/clock/clock.so DESTINATION ${WORK_DIR}/vetted)
file(COPY_FILE ${BUILD_DIR}/bin/fixtures/plugins/libryvo_fixture_vet_segfault.so ${WORK_DIR}/vetted/crash.so)
set(ENV{XDG_CACHE_HOME} ${WORK_DIR}/cache)
foreach(run IN ITEMS "scanned" "from the cache")
    run(COMMAND ${WORK_DIR}/build/host/kit_vet_host ${WORK_DIR}/vetted OUTPUT vetted)
    expect_equal("the vetting host built against the kit" "${vetted}"
        "loaded Clock\ncrash.so: crashed in RegisterPlugin (SIGSEGV)\nloaded Greeter\n${run}\n")
endforeach()
if(NOT EXISTS ${WORK_DIR}/cache/ryvo/plugin-verdicts)
    message(FATAL_ERROR "the verdicts were not kept in \$XDG_CACHE_HOME/ryvo/plugin-verdicts")
endif()
message(STATUS "kit: installed, built outside the tree and loaded")
