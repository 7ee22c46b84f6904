# Compiler settings shared by every target of the project, carried by one INTERFACE target.
add_library(tessara_common INTERFACE)
add_library(Tessara::common ALIAS tessara_common)

target_compile_definitions(tessara_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_DEPRECATED_WARNINGS
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
    QT_USE_QSTRINGBUILDER
    UNICODE
    _UNICODE)

if(MSVC)
    target_compile_options(tessara_common INTERFACE /W4 /utf-8 /permissive-)
else()
    target_compile_options(tessara_common INTERFACE -Wall -Wextra -Wpedantic)
endif()

if(TESSARA_SANITIZE AND NOT MSVC)
    target_compile_options(tessara_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tessara_common INTERFACE -fsanitize=address,undefined)
endif()

# Each test executable lives in a folder of its own, because the program keeps its logs next to its
# executable and tests running in parallel must not share them.
function(tessara_add_test name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} Qt5::Test Tessara::common)
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/${name})
    add_test(NAME ${name} COMMAND ${name})
    set(environment "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
    if(TESSARA_SANITIZE)
        # Full stacks, so the toolkit's own leaks can be told apart from ours.
        list(APPEND environment "ASAN_OPTIONS=fast_unwind_on_malloc=0"
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${environment}")
    # A cross-built test runs under wine from the Linux build, which reads this list (tests/windows).
    set_property(GLOBAL APPEND PROPERTY TESSARA_TEST_PROGRAMS "${name}")
endfunction()
