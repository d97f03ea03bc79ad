# Run by cpack once the components are staged and before the packages are made.

# Manual pages are compressed, as Debian keeps them (gzip -9n: no name, no time stamp).
file(GLOB_RECURSE _ryvo_pages "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER _ryvo_pages INCLUDE REGEX "/share/man/[^/]+/[^/]+$")
list(FILTER _ryvo_pages EXCLUDE REGEX "\\.gz$")
foreach(_ryvo_page IN LISTS _ryvo_pages)
    execute_process(COMMAND gzip -9nf "${_ryvo_page}" RESULT_VARIABLE _ryvo_status)
    if(NOT _ryvo_status EQUAL 0)
        message(FATAL_ERROR "gzip failed (${_ryvo_status}) on ${_ryvo_page}")
    endif()
endforeach()

# When a header of the kit includes a Qt header, the kit depends on Qt's development package:
# a kit header that cannot be compiled after installing the kit would be a broken package.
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
