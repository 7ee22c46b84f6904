#pragma once

#include <string>

namespace platform {

// Shows the file at the absolute path (UTF-8) in the desktop's file manager with the file
// selected, or at least opens its folder. No shell is involved: the path reaches the file manager
// as one argument, whatever characters it holds. False when no file manager could be started.
bool showInFileManager(const std::string &path);

// Opens the folder at the absolute path (UTF-8) with the desktop's program for folders. False when
// no such program could be started, when the desktop's opener reported that it failed, or (Windows)
// when the path is too long for Explorer to open.
bool openFolder(const std::string &path);

// Opens an http or https address (percent-encoded) in the desktop's browser; false as above.
bool openWebAddress(const std::string &address);

} // namespace platform
