#pragma once

#include <string>

namespace platform {

// Whole folders as names: moved in one step and removed without ever following a link (a reparse
// point on Windows) out of them. Paths are absolute, in UTF-8; on Windows they pass MAX_PATH.

// Gives the file or folder at `from` the name `to`, on the same volume, without copying; false,
// and nothing changes, when something is already called `to` or the move is refused (on Windows:
// a file inside is held open by another program).
bool renameWithoutReplacing(const std::string &from, const std::string &to);

// Removes what the path names with everything below it; a link inside is removed as a name, what
// it points to is left alone. True when nothing is left under the path (also when nothing was).
bool removeTree(const std::string &path);

} // namespace platform
