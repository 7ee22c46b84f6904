#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Installs the process-wide crash filter: when the process crashes, one entry
// "yyyy-MM-dd HH:mm:ss  SEH: 0x????????" and a line "----" is appended to the file at
// errorLogPath (UTF-8), then the process ends without the system's crash dialog.
// Replaces any earlier filter.
void installCrashFilter(const std::string &errorLogPath);

// The entry text for an exception code: "SEH: 0x" and eight lower-case hex digits.
std::string crashEntryText(std::uint32_t code);

} // namespace platform
