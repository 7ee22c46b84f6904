#pragma once

#include <string>

namespace platform {

// The absolute path (UTF-8, "/" or "\") in the "\\?\" form, which passes MAX_PATH, without a
// separator at its end but on a drive's root; empty when the system cannot make it absolute.
std::wstring longPath(const std::string &utf8);

} // namespace platform
