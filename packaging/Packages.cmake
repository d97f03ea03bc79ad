# The Debian packages: which install component each holds, and its control fields. Read by
# MakePackages.cmake; the package names follow the sonames of the libraries they hold.
set(RYVO_DEB_MAINTAINER "Ryvo developers <ryvo@example.org>")
set(RYVO_DEB_SOURCE ryvo)

set(RYVO_DEB_PACKAGES libryvoplatform1 libryvopluginmanager1 libtirrelm1 ryvo-tools ryvo-plugin-dev ryvo-dev)

set(RYVO_DEB_libryvoplatform1_COMPONENT lib-platform)
set(RYVO_DEB_libryvoplatform1_SECTION libs)
set(RYVO_DEB_libryvoplatform1_MULTIARCH same)
set(RYVO_DEB_libryvoplatform1_SUMMARY "Ryvo component library")
set(RYVO_DEB_libryvoplatform1_DESCRIPTION
"The Ryvo component library on Qt 6 Widgets: components with owners,
published properties and events, form descriptions read from resources,
forms, labels, buttons, message and error boxes, and the icons that plugins
give their hosts.
.
This package holds the shared library libryvoplatform.so.1.")

set(RYVO_DEB_libryvopluginmanager1_COMPONENT lib-manager)
set(RYVO_DEB_libryvopluginmanager1_SECTION libs)
set(RYVO_DEB_libryvopluginmanager1_MULTIARCH same)
set(RYVO_DEB_libryvopluginmanager1_SUMMARY "Ryvo plugin manager and plugin vetter")
set(RYVO_DEB_libryvopluginmanager1_DESCRIPTION
"TRyvoPluginManager loads the plugins of a folder into a host program, and
TPluginVetter first loads each of them in a scanner process of its own, so
that a plugin that crashes, ends or freezes its process is kept out of the
host.
.
This package holds the shared library libRyvoPluginManager.so.1 and its
scanner, ryvo-plugin-scanner, in a private folder.")

set(RYVO_DEB_libtirrelm1_COMPONENT lib-tirrelm)
set(RYVO_DEB_libtirrelm1_SECTION libs)
set(RYVO_DEB_libtirrelm1_MULTIARCH same)
set(RYVO_DEB_libtirrelm1_SUMMARY "Ryvo MDI child form library")
set(RYVO_DEB_libtirrelm1_DESCRIPTION
"Tirrelm serves an MDI child form and a dialog to host programs, which load
it at run time and hand it their application object.
.
This package holds the shared library libTirrelm.so.1.")

set(RYVO_DEB_ryvo-tools_COMPONENT runtime)
set(RYVO_DEB_ryvo-tools_SECTION devel)
set(RYVO_DEB_ryvo-tools_SUMMARY "Ryvo plugin inspector and plugin browser")
set(RYVO_DEB_ryvo-tools_DESCRIPTION
"Tools for authors of Ryvo plugins: ryvo-inspect reports, file by file, what
the plugin manager makes of plugin files and folders, and
ryvo-plugin-browser shows the same in a window. Both vet each file in a
scanner process first.")

set(RYVO_DEB_ryvo-plugin-dev_COMPONENT plugin-dev)
set(RYVO_DEB_ryvo-plugin-dev_SECTION libdevel)
set(RYVO_DEB_ryvo-plugin-dev_SUMMARY "Ryvo plugin author's kit")
set(RYVO_DEB_ryvo-plugin-dev_DEPENDS "libryvoplatform1 (= @VERSION@)")
set(RYVO_DEB_ryvo-plugin-dev_DESCRIPTION
"Everything needed to write a Ryvo plugin in C or C++, with no Qt headers:
the plugin contract header RyvoPlugin.h, its handle header, the icon header,
the link name of the component library, the pkg-config files ryvo-plugin
and ryvo-platform, the CMake package RyvoPluginManager with its helpers,
and the sources of two sample plugins under /usr/share/ryvo/examples.")

set(RYVO_DEB_ryvo-dev_COMPONENT dev)
set(RYVO_DEB_ryvo-dev_SECTION libdevel)
set(RYVO_DEB_ryvo-dev_SUMMARY "Ryvo host kit")
# platform/QtIcons.h and platform/QtForms.h include Qt's headers.
set(RYVO_DEB_ryvo-dev_DEPENDS "ryvo-plugin-dev (= @VERSION@), libryvopluginmanager1 (= @VERSION@), libtirrelm1 (= @VERSION@), qt6-base-dev (>= @QT_VERSION@)")
set(RYVO_DEB_ryvo-dev_DESCRIPTION
"Headers and link names for host programs that use the Ryvo component
library, the plugin manager and its vetter, or load Tirrelm: the component
headers, those that bridge to Qt, the CMake targets Ryvo::PluginManager and
Ryvo::Tirrelm_headers, and the sources of the example hosts under
/usr/share/ryvo/examples.")
