#pragma once

#include <string>

namespace platform {

// The command line that starts Explorer with the file (UTF-8 path, either separator) selected:
// explorer.exe and the one argument "/select," followed by the quoted native path.
std::wstring explorerSelectCommandLine(const std::string &path);

} // namespace platform
