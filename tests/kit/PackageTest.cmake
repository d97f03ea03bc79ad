# Makes the two Debian packages from the build tree, checks their control fields and which
# package holds which file, unpacks both into a fresh root (dpkg-deb -x: no dpkg database, no
# root), builds the unpacked kit's own copy of a sample plugin against the unpacked kit and
# inspects it with the unpacked inspector, which vets it with the unpacked scanner.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCPACK=... -DVERSION=... -DGENERATOR=... -DC_COMPILER=...
#       -DCXX_COMPILER=... -DBROWSER=0|1 [-DSANITIZE=address,undefined]
#       -P PackageTest.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/KitScript.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root} ${WORK_DIR}/unpacked ${WORK_DIR}/plugins)

run(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
file(GLOB debs ${WORK_DIR}/cpack/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 2)
    message(FATAL_ERROR "cpack made ${count} packages, not the runtime and the kit: ${debs}")
endif()

function(control_field deb field out)
    run(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT value)
    string(STRIP "${value}" value)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The package's Depends as a list of relations, each well formed and named once.
function(depends_of deb out)
    control_field(${deb} Depends depends)
    if(depends STREQUAL "")
        message(FATAL_ERROR "${deb} depends on nothing")
    endif()
    string(REPLACE ", " ";" relations "${depends}")
    set(names)
    set(package_re "[a-z0-9][a-z0-9+.-]+( \\((=|>=|<=|>>|<<) [0-9][A-Za-z0-9.+~:-]*\\))?")
    foreach(relation IN LISTS relations)
        if(NOT relation MATCHES "^${package_re}( \\| ${package_re})*$")
            message(FATAL_ERROR "${deb}: malformed relation \"${relation}\" in Depends: ${depends}")
        endif()
        string(REGEX REPLACE "[ |].*" "" name "${relation}")
        if(name IN_LIST names)
            message(FATAL_ERROR "${deb}: ${name} named twice in Depends: ${depends}")
        endif()
        list(APPEND names ${name})
    endforeach()
    set(${out} ${relations} PARENT_SCOPE)
endfunction()

run(COMMAND dpkg --print-architecture OUTPUT architecture)
string(STRIP "${architecture}" architecture)
foreach(deb IN LISTS debs)
    control_field(${deb} Package package)
    if(NOT package MATCHES "^(ryvo|ryvo-dev)$")
        message(FATAL_ERROR "unexpected package ${package} in ${deb}")
    endif()
    set(deb_${package} ${deb})
    control_field(${deb} Version version)
    expect_equal("${package}'s version" "${version}" "${VERSION}")
    control_field(${deb} Architecture arch)
    expect_equal("${package}'s architecture" "${arch}" "${architecture}")
    foreach(field IN ITEMS Maintainer Description Section)
        control_field(${deb} ${field} value)
        if(value STREQUAL "")
            message(FATAL_ERROR "${package} has no ${field}")
        endif()
    endforeach()
    run(COMMAND dpkg-deb -x ${deb} ${WORK_DIR}/unpacked/${package})
    run(COMMAND dpkg-deb -x ${deb} ${root})
    file(GLOB_RECURSE files_${package} LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/unpacked/${package}
        ${WORK_DIR}/unpacked/${package}/*)
endforeach()
if(NOT DEFINED deb_ryvo OR NOT DEFINED deb_ryvo-dev)
    message(FATAL_ERROR "cpack did not make one package each of ryvo and ryvo-dev: ${debs}")
endif()
set(runtime ${WORK_DIR}/unpacked/ryvo)
set(kit ${WORK_DIR}/unpacked/ryvo-dev)

# --- Control fields -----------------------------------------------------------------------
# The runtime's come from what its programs and libraries link: at least the C and C++
# runtimes and Qt Widgets, each with the least version the files need.
depends_of(${deb_ryvo} runtime_depends)
set(versioned_names)
foreach(relation IN LISTS runtime_depends)
    if(relation MATCHES "^([^ ]+) \\(>= ")
        list(APPEND versioned_names ${CMAKE_MATCH_1})
    endif()
endforeach()
foreach(needed IN ITEMS libc6 libstdc++6 libqt6widgets6)
    if(NOT needed IN_LIST versioned_names)
        message(FATAL_ERROR "the runtime does not depend on a version of ${needed}: ${runtime_depends}")
    endif()
endforeach()
if(runtime_depends MATCHES "(^|;)ryvo")
    message(FATAL_ERROR "the runtime depends on a package of its own: ${runtime_depends}")
endif()

# The kit: the runtime of its very version, and Qt's headers exactly when one of its headers
# includes them.
set(kit_needs_qt FALSE)
foreach(file IN LISTS files_ryvo-dev)
    if(file MATCHES "\\.h$")
        file(STRINGS ${kit}/${file} qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
        if(qt_includes)
            set(kit_needs_qt TRUE)
        endif()
    endif()
endforeach()
depends_of(${deb_ryvo-dev} kit_depends)
list(TRANSFORM kit_depends REPLACE " .*" "" OUTPUT_VARIABLE kit_names)
set(expected_names ryvo)
if(kit_needs_qt)
    list(APPEND expected_names qt6-base-dev)
endif()
list(SORT kit_names)
list(SORT expected_names)
if(NOT kit_names STREQUAL expected_names OR NOT "ryvo (= ${VERSION})" IN_LIST kit_depends)
    message(FATAL_ERROR "the kit should depend on ryvo (= ${VERSION}), and on qt6-base-dev only"
        " if a header includes Qt (here: ${kit_needs_qt}), and on nothing else: ${kit_depends}")
endif()

# --- Which package holds which file -------------------------------------------------------
function(expect_files package)
    foreach(file IN LISTS ARGN)
        if(NOT file IN_LIST files_${package})
            message(FATAL_ERROR "${package} lacks ${file}:\n${files_${package}}")
        endif()
    endforeach()
endfunction()

function(elf_file path out)
    set(${out} FALSE PARENT_SCOPE)
    if(NOT IS_SYMLINK ${path})
        file(READ ${path} magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
            set(${out} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

set(runtime_expected usr/bin/ryvo-inspect usr/lib/libryvoplatform.so.1 usr/lib/libRyvoPluginManager.so
    usr/lib/libTirrelm.so usr/lib/ryvo-plugin-scanner)
if(BROWSER)
    list(APPEND runtime_expected usr/bin/plugin_browser)
endif()
expect_files(ryvo ${runtime_expected})
expect_files(ryvo-dev usr/include/RyvoPlugin.h usr/include/RyvoPluginManager.h usr/include/PluginVetter.h
    usr/include/formlib/Tirrelm.h usr/include/platform/Icons.h
    usr/lib/libryvoplatform.so usr/lib/cmake/RyvoPluginManager/RyvoPluginManagerConfig.cmake
    usr/lib/cmake/RyvoPluginManager/RyvoPluginManagerConfigVersion.cmake
    usr/lib/cmake/RyvoPluginManager/RyvoKit.cmake usr/share/ryvo/examples/mdi_host/CMakeLists.txt
    usr/lib/pkgconfig/ryvo-plugin.pc usr/lib/pkgconfig/ryvo-platform.pc
    usr/share/ryvo/examples/plugins/greeter/CMakeLists.txt usr/share/ryvo/examples/plugins/clock/clock.c)

foreach(file IN LISTS files_ryvo)
    if(file MATCHES "^usr/include/|\\.(h|pc|cmake)$|^usr/share/ryvo/examples/")
        message(FATAL_ERROR "the runtime holds a file of the kit: ${file}")
    endif()
    # The bare link name is what a linker looks for, so it belongs to the kit.
    if(IS_SYMLINK ${runtime}/${file} AND file MATCHES "\\.so$")
        message(FATAL_ERROR "the runtime holds the link name ${file}")
    endif()
endforeach()
foreach(file IN LISTS files_ryvo-dev)
    elf_file(${kit}/${file} elf)
    if(elf)
        message(FATAL_ERROR "the kit holds a program or library: ${file}")
    endif()
    if(IS_SYMLINK ${kit}/${file})
        file(READ_SYMLINK ${kit}/${file} target)
        get_filename_component(dir ${file} DIRECTORY)
        if(NOT EXISTS ${runtime}/${dir}/${target})
            message(FATAL_ERROR "the kit's link ${file} -> ${target} leads to no file of the runtime")
        endif()
    endif()
endforeach()

# A program's manual page goes with the program.
foreach(package IN ITEMS ryvo ryvo-dev)
    foreach(file IN LISTS files_${package})
        if(file MATCHES "^usr/share/man/man[18]/([^/]+)\\.[18](\\.gz)?$")
            set(program ${CMAKE_MATCH_1})
            if(NOT "usr/bin/${program}" IN_LIST files_${package} AND NOT "usr/lib/${program}" IN_LIST files_${package})
                message(FATAL_ERROR "${package} holds the manual page ${file} without its program")
            endif()
        endif()
    endforeach()
endforeach()

# Every file an install of the build tree writes is in one package, and in one only: an
# install rule of a component of its own would otherwise be left out of both. Manual pages
# are in the packages compressed, as Debian keeps them.
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed/usr)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
list(TRANSFORM installed REPLACE "^(usr/share/man/.*)$" "\\1.gz" OUTPUT_VARIABLE packaged)
foreach(file IN LISTS packaged)
    set(in)
    foreach(package IN ITEMS ryvo ryvo-dev)
        if(file IN_LIST files_${package})
            list(APPEND in ${package})
        endif()
    endforeach()
    list(LENGTH in count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${file} is installed and in ${count} packages (${in})")
    endif()
endforeach()
foreach(package IN ITEMS ryvo ryvo-dev)
    foreach(file IN LISTS files_${package})
        if(NOT file IN_LIST packaged)
            message(FATAL_ERROR "${package} holds ${file}, which the install rules do not install")
        endif()
    endforeach()
endforeach()

foreach(file IN LISTS installed)
    if(file MATCHES "^usr/share/man/")
        run(COMMAND gzip -dc ${root}/${file}.gz OUTPUT page)
        file(READ ${WORK_DIR}/installed/${file} installed_page)
        expect_equal("${file}.gz unpacked" "${page}" "${installed_page}")
    endif()
endforeach()

# --- The unpacked packages at work --------------------------------------------------------
expect_our_libraries_from(${root}/usr/bin/ryvo-inspect ${root}/usr)
expect_man_page(${root}/usr ${root}/usr/share/man/man1/ryvo-inspect.1.gz)

set(ENV{PKG_CONFIG_PATH} ${root}/usr/lib/pkgconfig)
unset(ENV{PKG_CONFIG_LIBDIR})
run(COMMAND pkg-config --cflags --libs ryvo-platform OUTPUT flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(resolved)
foreach(flag IN LISTS flags)
    if(flag MATCHES "^(-[IL])(.*)$")
        set(option ${CMAKE_MATCH_1})
        get_filename_component(dir "${CMAKE_MATCH_2}" ABSOLUTE)
        set(flag "${option}${dir}")
    endif()
    list(APPEND resolved "${flag}")
endforeach()
expect_equal("ryvo-platform.pc from the unpacked kit" "${resolved}" "-I${root}/usr/include;-L${root}/usr/lib;-lryvoplatform")

kit_build_options(options)
run(COMMAND ${CMAKE_COMMAND} -S ${root}/usr/share/ryvo/examples/plugins/greeter -B ${WORK_DIR}/build/greeter
    ${options} -DCMAKE_PREFIX_PATH=${root}/usr)
file(STRINGS ${WORK_DIR}/build/greeter/CMakeCache.txt package_dir REGEX "^RyvoPluginManager_DIR:")
expect_equal("the kit the sample plugin was configured with" "${package_dir}"
    "RyvoPluginManager_DIR:PATH=${root}/usr/lib/cmake/RyvoPluginManager")
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build/greeter)

# The inspector vets through the scanner beside the manager's library, here the unpacked one;
# without a scanner it would load the file itself and print the same line, but no verdict.
file(COPY ${WORK_DIR}/build/greeter/greeter.so DESTINATION ${WORK_DIR}/plugins)
set(ENV{XDG_CACHE_HOME} ${WORK_DIR}/cache)
run(COMMAND ${root}/usr/bin/ryvo-inspect ${WORK_DIR}/plugins OUTPUT inspected)
expect_equal("the unpacked ryvo-inspect" "${inspected}" "greeter.so: loaded \"Greeter\", icon\n")
run(COMMAND ${root}/usr/bin/ryvo-inspect --json --no-cache ${WORK_DIR}/plugins OUTPUT json)
string(JSON verdict ERROR_VARIABLE no_verdict GET "${json}" verdict outcome)
if(no_verdict OR NOT verdict STREQUAL "loaded")
    message(FATAL_ERROR "the unpacked ryvo-inspect did not vet greeter.so with the unpacked scanner:\n${json}")
endif()
message(STATUS "packages: ryvo and ryvo-dev made, unpacked, built against and run")
