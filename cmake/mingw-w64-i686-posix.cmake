# Cross-compiles the assistant for a 32-bit Windows process with Debian's mingw-w64, posix thread model
# (the win32 model's libstdc++ lacks std::future). TESSARA_WINDOWS_KIT names the kit that
# tools/windows/kit made: Qt, OpenSSL and libzip for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# Floating point in SSE2 registers, as on x86-64 and in the kit's Qt: the x87 unit's 80-bit
# intermediates round some pixel sizes differently (590 × 0.7 truncates to 412, not 413).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(TESSARA_WINDOWS_KIT "$ENV{TESSARA_WINDOWS_KIT}" CACHE PATH "The Windows kit of tools/windows/kit")
if(NOT TESSARA_WINDOWS_KIT)
    message(FATAL_ERROR "TESSARA_WINDOWS_KIT is not set; tools/windows/build sets it")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${TESSARA_WINDOWS_KIT} ${TESSARA_WINDOWS_KIT}/qt)
set(CMAKE_PREFIX_PATH ${TESSARA_WINDOWS_KIT}/qt ${TESSARA_WINDOWS_KIT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the kit's and the target's libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TESSARA_WINDOWS_KIT}/lib/pkgconfig:${TESSARA_WINDOWS_KIT}/tests/lib/pkgconfig:/usr/i686-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_ROOT_DIR ${TESSARA_WINDOWS_KIT})
# A static kit (tools/windows/kit --static) makes one self-contained program: every library, the
# compiler's run-time and zlib linked in. Static OpenSSL needs the system's socket, certificate and random
# libraries after it, wherever a link line puts it.
if(EXISTS ${TESSARA_WINDOWS_KIT}/static)
    set(TESSARA_WINDOWS_STATIC ON)
    set(OPENSSL_USE_STATIC_LIBS ON)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
    set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static-libraries.cmake)
    set(CMAKE_CXX_STANDARD_LIBRARIES "-lz -lws2_32 -lcrypt32 -lbcrypt -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
        CACHE STRING "Libraries linked into every C++ program")
endif()
