#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Installs the process-wide crash filter: when the process crashes, one entry
// "yyyy-MM-dd HH:mm:ss  SEH: 0x????????" and a line "----" is appended to the file at
// errorLogPath (UTF-8). Replaces any earlier filter.
// On Windows a minidump is written first, into %LOCALAPPDATA%\Orvane\Tessara\crashes\ or, when that
// fails, into the error log's folder; a line "at MODULE+0x????????, dump PATH" (or ", no dump") follows
// the code, and an error log that cannot be written goes to the crash folder instead. The crash then
// goes on to Windows Error Reporting. On Linux the process ends by the signal of the fault.
void installCrashFilter(const std::string &errorLogPath);

// The entry text for an exception code: "SEH: 0x" and eight lower-case hex digits.
std::string crashEntryText(std::uint32_t code);

} // namespace platform
