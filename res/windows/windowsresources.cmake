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
    set(TESSARA_RC_ICON "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.ico")
    set(TESSARA_RC_MANIFEST "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.manifest")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tessara.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
        ${TESSARA_RC_ICON} ${TESSARA_RC_MANIFEST})
endfunction()
