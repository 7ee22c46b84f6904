#pragma once

#include <string>

namespace platform {

// Whether one component of a path (UTF-8, no separator) is short enough for this system's file
// systems: 255 UTF-16 units on Windows, 255 bytes on Linux.
bool nameFitsFileSystem(const std::string &utf8Name);

} // namespace platform
