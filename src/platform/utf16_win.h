#pragma once

#include <string>

namespace platform {

// UTF-8 to UTF-16 for the wide Win32 calls.
std::wstring toWide(const std::string &utf8);

} // namespace platform
