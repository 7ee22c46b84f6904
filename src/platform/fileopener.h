#pragma once

#include <string>

namespace platform {

// Shows the file at the absolute path (UTF-8) in the desktop's file manager with the file
// selected, or at least opens its folder. No shell is involved: the path reaches the file manager
// as one argument, whatever characters it holds. False when no file manager could be started.
bool showInFileManager(const std::string &path);

} // namespace platform
