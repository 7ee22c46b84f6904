#include "namelimit.h"
#include "utf16_win.h"

namespace platform {

bool nameFitsFileSystem(const std::string &utf8Name)
{
    // NTFS, exFAT and FAT32 long names hold 255 UTF-16 units.
    return toWide(utf8Name).size() <= 255;
}

} // namespace platform
