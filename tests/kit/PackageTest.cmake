# Makes the Debian packages from the build tree and checks them as Debian's tools and a user
# meet them: their control fields and shlibs, which package holds which file, lintian (any
# error or warning fails), the desktop entry, an install with dpkg into a scratch root, the
# two sample plugins built against the plugin author's package alone with Qt's development
# files out of sight, dpkg-shlibdeps over a built plugin, and the installed inspector vetting
# it with the installed scanner.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       [-DSANITIZE=address,undefined] [-DNO_NAMESPACE=1] -P PackageTest.cmake
# NO_NAMESPACE takes the way of machines that allow no mount namespace (see as-installed).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/KitScript.cmake)
include(${BUILD_DIR}/RyvoDebianBuild.cmake)
set(VERSION ${RYVO_VERSION})
set(LIBDIR usr/${RYVO_LIBDIR})

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/debs ${WORK_DIR}/unpacked)
run(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DOUTPUT_DIR=${WORK_DIR}/debs -DWORK_DIR=${WORK_DIR}/stage
    -P ${RYVO_SOURCE_DIR}/packaging/MakePackages.cmake)
file(GLOB debs ${WORK_DIR}/debs/*.deb)

run(COMMAND dpkg --print-architecture OUTPUT architecture)
string(STRIP "${architecture}" architecture)

function(control_field deb field out)
    run(COMMAND dpkg-deb --field ${deb} ${field} OUTPUT value)
    string(STRIP "${value}" value)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The package's Depends as a list of relations, each well formed and named once.
function(depends_of deb out)
    control_field(${deb} Depends depends)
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

set(packages libryvoplatform1 libryvopluginmanager1 libtirrelm1 ryvo-tools ryvo-plugin-dev ryvo-dev)
set(made)
foreach(deb IN LISTS debs)
    control_field(${deb} Package package)
    if(NOT package IN_LIST packages)
        message(FATAL_ERROR "unexpected package ${package} in ${deb}")
    endif()
    list(APPEND made ${package})
    set(deb_${package} ${deb})
    control_field(${deb} Version version)
    expect_equal("${package}'s version" "${version}" "${VERSION}")
    control_field(${deb} Architecture arch)
    expect_equal("${package}'s architecture" "${arch}" "${architecture}")
    foreach(field IN ITEMS Maintainer Description Section Installed-Size)
        control_field(${deb} ${field} value)
        if(value STREQUAL "")
            message(FATAL_ERROR "${package} has no ${field}")
        endif()
    endforeach()
    depends_of(${deb} depends_${package})
    set(unpacked ${WORK_DIR}/unpacked/${package})
    run(COMMAND dpkg-deb -R ${deb} ${unpacked})
    file(GLOB_RECURSE files_${package} LIST_DIRECTORIES false RELATIVE ${unpacked} ${unpacked}/*)
    list(FILTER files_${package} EXCLUDE REGEX "^DEBIAN/")
endforeach()
list(SORT made)
set(expected_packages ${packages})
list(SORT expected_packages)
expect_equal("the packages made" "${made}" "${expected_packages}")

# --- Control fields -----------------------------------------------------------------------
# A library package says which package and version satisfies a program linking its soname,
# and has ldconfig run on install.
foreach(entry IN ITEMS "libryvoplatform1:libryvoplatform 1" "libryvopluginmanager1:libRyvoPluginManager 1"
        "libtirrelm1:libTirrelm 1")
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 package)
    list(GET entry 1 library)
    set(control ${WORK_DIR}/unpacked/${package}/DEBIAN)
    file(READ ${control}/shlibs shlibs)
    expect_equal("${package}'s shlibs" "${shlibs}" "${library} ${package} (>= ${VERSION})\n")
    file(READ ${control}/triggers triggers)
    expect_equal("${package}'s triggers" "${triggers}" "activate-noawait ldconfig\n")
    control_field(${deb_${package}} Multi-Arch multiarch)
    expect_equal("${package}'s Multi-Arch" "${multiarch}" "same")
endforeach()

function(expect_depends package)
    foreach(needed IN LISTS ARGN)
        if(NOT needed IN_LIST depends_${package})
            message(FATAL_ERROR "${package} should depend on ${needed}: ${depends_${package}}")
        endif()
    endforeach()
endfunction()
function(expect_versioned_depends package)
    foreach(name IN LISTS ARGN)
        set(found FALSE)
        foreach(relation IN LISTS depends_${package})
            string(FIND "${relation}" "${name} (>= " at)
            if(at EQUAL 0)
                set(found TRUE)
            endif()
        endforeach()
        if(NOT found)
            message(FATAL_ERROR "${package} should depend on a version of ${name}: ${depends_${package}}")
        endif()
    endforeach()
endfunction()
# Measured by dpkg-shlibdeps from what the files link, our own libraries through their shlibs.
expect_versioned_depends(libryvoplatform1 libc6 libstdc++6 libqt6widgets6)
expect_depends(libryvopluginmanager1 "libryvoplatform1 (>= ${VERSION})")
expect_depends(libtirrelm1 "libryvoplatform1 (>= ${VERSION})")
expect_depends(ryvo-tools "libryvoplatform1 (>= ${VERSION})" "libryvopluginmanager1 (>= ${VERSION})")
# The kits hold no program and depend on the libraries of their very version; only the host
# kit, whose headers include Qt's, brings Qt's development package.
expect_equal("ryvo-plugin-dev's Depends" "${depends_ryvo-plugin-dev}" "libryvoplatform1 (= ${VERSION})")
expect_depends(ryvo-dev "ryvo-plugin-dev (= ${VERSION})" "libryvopluginmanager1 (= ${VERSION})"
    "libtirrelm1 (= ${VERSION})")
expect_versioned_depends(ryvo-dev qt6-base-dev)
foreach(package IN LISTS packages)
    if(depends_${package} MATCHES "(^|;)${package}( |;|$)")
        message(FATAL_ERROR "${package} depends on itself: ${depends_${package}}")
    endif()
endforeach()

# --- Which package holds which file -------------------------------------------------------
function(expect_files package)
    foreach(file IN LISTS ARGN)
        if(NOT file IN_LIST files_${package})
            message(FATAL_ERROR "${package} lacks ${file}:\n${files_${package}}")
        endif()
    endforeach()
endfunction()

expect_files(libryvoplatform1 ${LIBDIR}/libryvoplatform.so.1 ${LIBDIR}/libryvoplatform.so.${VERSION})
expect_files(libryvopluginmanager1 ${LIBDIR}/libRyvoPluginManager.so.1 ${LIBDIR}/ryvo/ryvo-plugin-scanner)
expect_files(libtirrelm1 ${LIBDIR}/libTirrelm.so.1)
set(tools usr/bin/ryvo-inspect usr/share/man/man1/ryvo-inspect.1.gz)
if(RYVO_BROWSER)
    list(APPEND tools usr/bin/ryvo-plugin-browser usr/share/man/man1/ryvo-plugin-browser.1.gz
        usr/share/applications/ryvo-plugin-browser.desktop
        usr/share/icons/hicolor/scalable/apps/ryvo-plugin-browser.svg)
    foreach(size IN ITEMS 16 24 32 48 64 128 256)
        list(APPEND tools usr/share/icons/hicolor/${size}x${size}/apps/ryvo-plugin-browser.png)
    endforeach()
endif()
expect_files(ryvo-tools ${tools})
expect_files(ryvo-plugin-dev usr/include/ryvo/RyvoPlugin.h usr/include/ryvo/platform/Handles.h
    usr/include/ryvo/platform/Icons.h usr/include/ryvo/platform/Export.h ${LIBDIR}/libryvoplatform.so
    ${LIBDIR}/pkgconfig/ryvo-plugin.pc ${LIBDIR}/pkgconfig/ryvo-platform.pc
    ${LIBDIR}/cmake/RyvoPluginManager/RyvoPluginManagerConfig.cmake
    ${LIBDIR}/cmake/RyvoPluginManager/RyvoPluginManagerConfigVersion.cmake
    ${LIBDIR}/cmake/RyvoPluginManager/RyvoKit.cmake ${LIBDIR}/cmake/RyvoPluginManager/EmbedForm.cmake
    usr/share/ryvo/examples/plugins/greeter/CMakeLists.txt usr/share/ryvo/examples/plugins/clock/clock.c
    usr/share/doc/ryvo-plugin-dev/plugin-authors.md)
expect_files(ryvo-dev usr/include/ryvo/RyvoPluginManager.h usr/include/ryvo/PluginVetter.h
    usr/include/ryvo/formlib/Tirrelm.h usr/include/ryvo/platform/QtIcons.h usr/include/ryvo/platform/Classes.h
    ${LIBDIR}/libRyvoPluginManager.so ${LIBDIR}/libTirrelm.so
    ${LIBDIR}/cmake/RyvoPluginManager/RyvoPluginManagerHost.cmake
    usr/share/ryvo/examples/mdi_host/CMakeLists.txt usr/share/ryvo/examples/plugin_browser/CMakeLists.txt)

foreach(package IN LISTS packages)
    set(unpacked ${WORK_DIR}/unpacked/${package})
    expect_files(${package} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.gz)
    foreach(file IN LISTS files_${package})
        if(file MATCHES "^usr/include/" AND NOT file MATCHES "^usr/include/ryvo/")
            message(FATAL_ERROR "${package} holds a header outside our own folder: ${file}")
        endif()
        if(file MATCHES "^usr/lib/[^/]+$")
            message(FATAL_ERROR "${package} holds ${file} outside the multiarch folder")
        endif()
        if(file MATCHES "\\.h$" AND NOT package STREQUAL "ryvo-dev")
            file(STRINGS ${unpacked}/${file} qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
            if(qt_includes)
                message(FATAL_ERROR "${package} holds ${file}, which includes Qt: ${qt_includes}")
            endif()
        endif()
        # The bare link name is what a linker looks for, so it belongs to a development package.
        if(IS_SYMLINK ${unpacked}/${file} AND file MATCHES "\\.so$" AND NOT package MATCHES "-dev$")
            message(FATAL_ERROR "${package} holds the link name ${file}")
        endif()
        # Every program on PATH has its manual page in its package.
        if(file MATCHES "^usr/bin/(.+)$")
            expect_files(${package} usr/share/man/man1/${CMAKE_MATCH_1}.1.gz)
        endif()
    endforeach()
endforeach()

# Every file an install of the build tree writes is in one package, and in one only; the
# packages add their copyright and changelog, and keep manual pages compressed.
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed/usr)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
list(TRANSFORM installed REPLACE "^(usr/share/man/.*)$" "\\1.gz" OUTPUT_VARIABLE packaged)
foreach(file IN LISTS packaged)
    set(in)
    foreach(package IN LISTS packages)
        if(file IN_LIST files_${package})
            list(APPEND in ${package})
        endif()
    endforeach()
    list(LENGTH in count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${file} is installed and in ${count} packages (${in})")
    endif()
endforeach()
foreach(package IN LISTS packages)
    foreach(file IN LISTS files_${package})
        if(NOT file IN_LIST packaged AND NOT file MATCHES "^usr/share/doc/${package}/(copyright|changelog\\.gz)$")
            message(FATAL_ERROR "${package} holds ${file}, which the install rules do not install")
        endif()
    endforeach()
endforeach()

# --- Debian's tools -----------------------------------------------------------------------
# Any error or warning fails; an override, where one is ever needed, says why in the package's
# lintian overrides file.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/setup installs it)")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning --display-level ">=warning" ${debs}
    RESULT_VARIABLE lintian_status OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err)
if(NOT lintian_status EQUAL 0)
    message(FATAL_ERROR "lintian (status ${lintian_status}):\n${lintian_out}${lintian_err}")
endif()

if(RYVO_BROWSER)
    find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
    if(NOT DESKTOP_FILE_VALIDATE)
        message(FATAL_ERROR "desktop-file-validate is not installed (scripts/setup installs desktop-file-utils)")
    endif()
    run(COMMAND ${DESKTOP_FILE_VALIDATE}
        ${WORK_DIR}/unpacked/ryvo-tools/usr/share/applications/ryvo-plugin-browser.desktop OUTPUT said)
    expect_equal("desktop-file-validate's hints" "${said}" "")
endif()

# --- Installed with dpkg ------------------------------------------------------------------
# Into a scratch root whose database starts as a copy of this machine's, so that what the
# packages depend on counts as installed, as it is; no triggers run there (ldconfig's would
# run inside the scratch root, which holds no programs).
function(install_into root)
    file(MAKE_DIRECTORY ${root}/var/lib ${root}/var/log)
    run(COMMAND cp -a /var/lib/dpkg ${root}/var/lib/dpkg)
    file(REMOVE ${root}/var/lib/dpkg/lock ${root}/var/lib/dpkg/lock-frontend)
    set(debs_to_install)
    foreach(package IN LISTS ARGN)
        list(APPEND debs_to_install ${deb_${package}})
    endforeach()
    run(COMMAND ${CMAKE_COMMAND} -E env PATH=/usr/sbin:/sbin:$ENV{PATH}
        dpkg --root=${root} --force-not-root --no-triggers --install ${debs_to_install})
    run(COMMAND dpkg-query --admindir=${root}/var/lib/dpkg --show "--showformat=\${db:Status-Abbrev}\n" ${ARGN}
        OUTPUT states)
    string(REGEX REPLACE "[ \n]+" ";" states "${states}")
    list(REMOVE_ITEM states "")
    foreach(state IN LISTS states)
        if(NOT state STREQUAL "ii")
            message(FATAL_ERROR "not every package of ${ARGN} is installed in ${root}: ${states}")
        endif()
    endforeach()
endfunction()

set(plugin_root ${WORK_DIR}/plugin-author)
set(full_root ${WORK_DIR}/full)
install_into(${plugin_root} libryvoplatform1 ryvo-plugin-dev)
install_into(${full_root} ${packages})

# --- A plugin author with the plugin author's kit alone -----------------------------------
# Built as on a system where only that package (and the library it brings) is installed: in
# a mount namespace, the scratch root lies over /usr and Qt's headers and CMake packages are
# out of sight. Where this machine allows no such namespace, against the scratch root's prefix
# instead; the check of the files used below holds either way.
kit_build_options(options)
set(samples ${WORK_DIR}/samples)
file(COPY ${plugin_root}/usr/share/ryvo/examples/plugins/greeter ${plugin_root}/usr/share/ryvo/examples/plugins/clock
    DESTINATION ${samples})
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/as-installed --probe RESULT_VARIABLE probe)
if(probe EQUAL 0 AND NOT NO_NAMESPACE)
    set(inside ${CMAKE_CURRENT_LIST_DIR}/as-installed ${plugin_root})
    set(prefix /usr)
else()
    message(STATUS "packages: no mount namespace here; the samples build against ${plugin_root}/usr")
    set(inside)
    set(prefix ${plugin_root}/usr)
endif()
# A plugin package's build does not keep the build tree's run path; the host has the library.
list(APPEND options -DCMAKE_SKIP_BUILD_RPATH=ON)
run(COMMAND ${inside} ${CMAKE_COMMAND} -S ${samples}/greeter -B ${samples}/build/greeter ${options}
    -DCMAKE_PREFIX_PATH=${prefix})
run(COMMAND ${inside} ${CMAKE_COMMAND} --build ${samples}/build/greeter)
run(COMMAND ${inside} ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${RYVO_LIBDIR}/pkgconfig
    ${CMAKE_COMMAND} -S ${samples}/clock -B ${samples}/build/clock ${options}
    -DCMAKE_DISABLE_FIND_PACKAGE_RyvoPluginManager=ON)
run(COMMAND ${inside} ${CMAKE_COMMAND} --build ${samples}/build/clock)

file(STRINGS ${samples}/build/greeter/CMakeCache.txt package_dir REGEX "^RyvoPluginManager_DIR:")
expect_equal("the kit the greeter was configured with" "${package_dir}"
    "RyvoPluginManager_DIR:PATH=${prefix}/${RYVO_LIBDIR}/cmake/RyvoPluginManager")
# No file of Qt's development packages went into either build: no header, no CMake package.
run(COMMAND dpkg-query --listfiles qt6-base-dev qt6-base-dev-tools OUTPUT qt_dev_files)
string(REPLACE "\n" ";" qt_dev_files "${qt_dev_files}")
list(FILTER qt_dev_files INCLUDE REGEX "\\.(h|cmake)$|/[A-Za-z]+$")
foreach(sample IN ITEMS greeter clock)
    run(COMMAND ninja -C ${samples}/build/${sample} -t deps OUTPUT used)
    file(STRINGS ${samples}/build/${sample}/CMakeCache.txt qt_dirs REGEX "^Qt6[A-Za-z]*_DIR:PATH=/")
    if(qt_dirs OR used MATCHES "/qt6/|/Qt[A-Z][A-Za-z]*/")
        message(FATAL_ERROR "the ${sample} sample used Qt's development files:\n${qt_dirs}\n${used}")
    endif()
    string(REPLACE "\n" ";" used_lines "${used}")
    foreach(line IN LISTS used_lines)
        string(STRIP "${line}" line)
        if(line IN_LIST qt_dev_files)
            message(FATAL_ERROR "the ${sample} sample used ${line} of Qt's development packages")
        endif()
    endforeach()
    if(NOT used MATCHES "ryvo/RyvoPlugin\\.h" OR NOT used MATCHES "ryvo/platform/Icons\\.h")
        message(FATAL_ERROR "the ${sample} sample did not use the kit's headers in include/ryvo:\n${used}")
    endif()
endforeach()

# A host needs the host kit, and the plugin author's kit alone says so.
set(host_probe ${WORK_DIR}/host-probe)
file(WRITE ${host_probe}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)\nproject(HostProbe LANGUAGES CXX)\n"
    "find_package(RyvoPluginManager 1 REQUIRED COMPONENTS Host)\n")
execute_process(COMMAND ${inside} ${CMAKE_COMMAND} -S ${host_probe} -B ${host_probe}/build ${options}
        -DCMAKE_PREFIX_PATH=${prefix}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "The host kit .* is not installed")
    message(FATAL_ERROR "find_package(RyvoPluginManager COMPONENTS Host) with the plugin author's kit alone"
        " (status ${status}):\n${out}${err}")
endif()

# Packaging the plugin: dpkg-shlibdeps finds the installed library's package in the database
# and its shlibs there. Without a namespace, the library's package is offered to it as a
# package tree beside the plugin's, whose shlibs it reads the same way.
set(plugin_package ${WORK_DIR}/greeter-plugin)
file(MAKE_DIRECTORY ${plugin_package}/debian)
if(inside)
    file(WRITE ${plugin_package}/debian/control
        "Source: greeter-plugin\n\nPackage: greeter-plugin\nArchitecture: any\n")
    set(shlibdeps ${inside} dpkg-shlibdeps --admindir=${plugin_root}/var/lib/dpkg)
else()
    file(WRITE ${plugin_package}/debian/control "Source: greeter-plugin\n\nPackage: greeter-plugin\n"
        "Architecture: any\n\nPackage: libryvoplatform1\nArchitecture: any\n")
    file(COPY ${WORK_DIR}/unpacked/libryvoplatform1/ DESTINATION ${plugin_package}/debian/libryvoplatform1)
    set(shlibdeps dpkg-shlibdeps -l${plugin_package}/debian/libryvoplatform1/${LIBDIR})
endif()
execute_process(COMMAND ${shlibdeps} -O -e${samples}/build/greeter/greeter.so
    WORKING_DIRECTORY ${plugin_package}
    RESULT_VARIABLE status OUTPUT_VARIABLE substvars ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=[^\n]*libryvoplatform1 \\(>= ${VERSION}\\)")
    message(FATAL_ERROR "dpkg-shlibdeps over a plugin built against the kit (status ${status}):\n${substvars}${err}")
endif()

# --- The installed tools at work ----------------------------------------------------------
# Through the run path $ORIGIN/../lib/<multiarch>, the scratch root's own libraries, and
# through them its own scanner in their private folder.
expect_our_libraries_from(${full_root}/usr/bin/ryvo-inspect ${full_root}/usr)
expect_man_page(${full_root}/usr ${full_root}/usr/share/man/man1/ryvo-inspect.1.gz)
file(MAKE_DIRECTORY ${WORK_DIR}/plugins)
file(COPY ${samples}/build/greeter/greeter.so ${samples}/build/clock/clock.so DESTINATION ${WORK_DIR}/plugins)
set(ENV{XDG_CACHE_HOME} ${WORK_DIR}/cache)
run(COMMAND ${full_root}/usr/bin/ryvo-inspect ${WORK_DIR}/plugins OUTPUT inspected)
expect_equal("the installed ryvo-inspect" "${inspected}"
    "clock.so: loaded \"Clock\", icon\ngreeter.so: loaded \"Greeter\", icon\n")
run(COMMAND ${full_root}/usr/bin/ryvo-inspect --json --no-cache ${WORK_DIR}/plugins OUTPUT json)
string(JSON verdict ERROR_VARIABLE no_verdict GET "${json}" 1 verdict outcome)
if(no_verdict OR NOT verdict STREQUAL "loaded")
    message(FATAL_ERROR "the installed ryvo-inspect did not vet greeter.so with the installed scanner:\n${json}")
endif()
# Without its scanner the installed inspector says so: the verdicts above were its scanner's.
file(RENAME ${full_root}/${LIBDIR}/ryvo/ryvo-plugin-scanner ${WORK_DIR}/scanner-moved)
execute_process(COMMAND ${full_root}/usr/bin/ryvo-inspect --no-cache ${WORK_DIR}/plugins
    OUTPUT_VARIABLE ignored ERROR_VARIABLE said)
if(NOT said MATCHES "${full_root}/usr/(bin/\\.\\./)?${RYVO_LIBDIR}/ryvo-plugin-scanner")
    message(FATAL_ERROR "the installed ryvo-inspect looked for its scanner elsewhere:\n${said}")
endif()
if(RYVO_BROWSER)
    run(COMMAND ${full_root}/usr/bin/ryvo-plugin-browser --version OUTPUT browser_version)
    if(NOT browser_version MATCHES " ${VERSION}\n$")
        message(FATAL_ERROR "ryvo-plugin-browser --version: ${browser_version}")
    endif()
    # Its manual page names the options its --help lists, and no other.
    run(COMMAND ${full_root}/usr/bin/ryvo-plugin-browser --help OUTPUT help)
    run(COMMAND gzip -dc ${full_root}/usr/share/man/man1/ryvo-plugin-browser.1.gz OUTPUT page)
    string(REPLACE "\\-" "-" page "${page}")
    foreach(text IN ITEMS help page)
        string(REGEX MATCHALL "--[a-z][a-z-]*" options_${text} "${${text}}")
        list(REMOVE_DUPLICATES options_${text})
        list(SORT options_${text})
    endforeach()
    expect_equal("the options of ryvo-plugin-browser(1)" "${options_page}" "${options_help}")
endif()
message(STATUS "packages: made, lintian clean, installed with dpkg, built against and run")
