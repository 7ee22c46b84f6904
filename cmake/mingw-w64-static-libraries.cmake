# Included after project() in a build on the static Windows kit: libraries are found as static archives
# only, so that what the toolkit's CMake files look up by name (zlib) is linked in and not imported from
# a DLL. The platform files set the suffixes in project(), which is why this comes after it.
set(CMAKE_FIND_LIBRARY_SUFFIXES ".a")
