#include "namelimit.h"

#include <climits>

namespace platform {

bool nameFitsFileSystem(const std::string &utf8Name)
{
    // NAME_MAX counts bytes, whatever characters they encode.
    return utf8Name.size() <= NAME_MAX;
}

} // namespace platform
