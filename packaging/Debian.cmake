# The two Debian packages that `cpack -G DEB` (scripts/package) makes from the install
# components: ryvo from runtime, ryvo-dev from dev. Both install under /usr; the kit's CMake
# package and .pc files find their prefix from where they lie, and the programs find the
# libraries through their run path, so an unpacked tree works from any folder as well.
set(CPACK_PACKAGE_NAME ryvo)
set(CPACK_PACKAGE_CONTACT "Ryvo developers <ryvo@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# Debian's own dependencies are measured by dpkg-shlibdeps over every ELF file of a package;
# the kit holds none and depends on the runtime of its very version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ryvo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Plugin host component library and tools
The Ryvo component library (libryvoplatform) and the plugin manager
TRyvoPluginManager (libRyvoPluginManager), with ryvo-inspect, which reports
what the manager makes of every file in a plugin folder, the plugin scanner
and the plugin browser.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ryvo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Plugin host component library and tools - development kit
Headers, link names, the CMake package RyvoPluginManager and the pkg-config
files ryvo-plugin and ryvo-platform for writing plugins and host programs,
and the sources of two sample plugins, in C++ and in C, under
/usr/share/ryvo/examples/plugins.")

# The staged files, wherever their install rule lives, get the manual pages compressed and
# tell whether a kit header includes Qt, which makes the kit need Qt's headers.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)
set(CPACK_RYVO_QT_DEV_PACKAGE "qt6-base-dev (>= ${Qt6_VERSION_MAJOR}.${Qt6_VERSION_MINOR})")

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "Ryvo runtime")
cpack_add_component(dev DISPLAY_NAME "Ryvo development kit" DEPENDS runtime)
