# Run by cpack once the components are staged and before the packages are made: when a header
# of the kit includes a Qt header, the kit depends on Qt's development package, since a kit
# header that cannot be compiled after installing the kit would be a broken package.
file(GLOB_RECURSE _ryvo_headers "${CPACK_TEMPORARY_DIRECTORY}/dev/*.h")
set(_ryvo_qt_headers)
foreach(_ryvo_header IN LISTS _ryvo_headers)
    file(STRINGS "${_ryvo_header}" _ryvo_qt_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
    if(_ryvo_qt_includes)
        list(APPEND _ryvo_qt_headers "${_ryvo_header}")
    endif()
endforeach()

if(_ryvo_qt_headers)
    list(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_RYVO_QT_DEV_PACKAGE}")
    list(JOIN CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS)
endif()
