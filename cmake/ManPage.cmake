# Makes one manual page from data/man/vordane.man, where a line between `.\" {NAME` and
# `.\" }` belongs to the page NAME alone and every other line to all pages; the page is
# written gzip-compressed without a timestamp, as Debian ships manual pages.
#   cmake -DSOURCE=… -DPAGE=vordane-cli -DVERSION=0.1.0 -DDATE=2026-12-25 -DOUTPUT=…/vordane-cli.1.gz
#         -DGZIP=/usr/bin/gzip -P cmake/ManPage.cmake
foreach(var SOURCE PAGE VERSION DATE OUTPUT GZIP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "ManPage.cmake: ${var} is not set")
    endif()
endforeach()

file(STRINGS "${SOURCE}" lines ENCODING UTF-8)
set(page "")
set(block "")
foreach(line IN LISTS lines)
    if(line MATCHES "^\\.\\\\\" {([a-z-]+)$")
        set(block "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\.\\\\\" }$")
        set(block "")
    elseif(block STREQUAL "" OR block STREQUAL PAGE)
        string(APPEND page "${line}\n")
    endif()
endforeach()
if(NOT page MATCHES "\n\\.TH ")
    message(FATAL_ERROR "ManPage.cmake: ${SOURCE} has no page ${PAGE}")
endif()
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DATE@" "${DATE}" page "${page}")

get_filename_component(dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}.tmp" "${page}")
execute_process(COMMAND "${GZIP}" -9 -n -c "${plain}.tmp" OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE failed)
file(REMOVE "${plain}.tmp")
if(failed)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "ManPage.cmake: gzip failed: ${failed}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
