/*
 * Turns an exception code into log text: 5 becomes "SEH: 0x00000005".
 */
#include "crashfilter.h"

#include <cstdio>

namespace platform {

std::string crashEntryText(std::uint32_t code)
{
    char text[24];
    std::snprintf(text, sizeof text, "SEH: 0x%08lx", static_cast<unsigned long>(code));
    return text;
}

} // namespace platform
