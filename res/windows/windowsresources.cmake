# The Windows program's resources (icon, version information, manifest), compiled by windres into the
# executable. The version stamp YYYYMMDDhhmmss becomes the four numbers YYYY.MMDD.hhmm.ss, each within
# the 16 bits a version field holds.
enable_language(RC)
function(tessara_add_windows_resources target stamp)
    if(NOT stamp MATCHES "^([0-9][0-9][0-9][0-9])([0-9][0-9][0-9][0-9])([0-9][0-9][0-9][0-9])([0-9][0-9])$")
        message(FATAL_ERROR "the version stamp '${stamp}' is not YYYYMMDDhhmmss")
    endif()
    # Leading zeros dropped: windres reads 0111 as an octal number.
    math(EXPR part1 "${CMAKE_MATCH_1}")
    math(EXPR part2 "1${CMAKE_MATCH_2} - 10000")
    math(EXPR part3 "1${CMAKE_MATCH_3} - 10000")
    math(EXPR part4 "1${CMAKE_MATCH_4} - 100")
    set(TESSARA_RC_VERSION_COMMAS "${part1},${part2},${part3},${part4}")
    set(TESSARA_RC_VERSION_DOTS "${part1}.${part2}.${part3}.${part4}")
    set(TESSARA_RC_YEAR "${part1}")
    set(TESSARA_RC_ICON "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.ico")
    set(TESSARA_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.manifest.in ${TESSARA_RC_MANIFEST} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # Terminal Server aware (no compatibility shims on a remote desktop), and the same bytes from the
    # same sources: no link time in the header, unless SOURCE_DATE_EPOCH names the time to write.
    target_link_options(${target} PRIVATE -Wl,--tsaware)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH '$ENV{SOURCE_DATE_EPOCH}' is not a number of seconds")
        endif()
        # The linker takes the time stamp from the variable; the link step carries it, whatever the
        # environment of the build that follows.
        target_link_options(${target} PRIVATE -Wl,--insert-timestamp)
        set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
    else()
        target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
    endif()
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
        ${TESSARA_RC_ICON} ${TESSARA_RC_MANIFEST})
endfunction()
