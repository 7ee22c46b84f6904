#pragma once

#include <string>

namespace platform {

// Opening files in a folder that others may have prepared: the last component of the path is never
// followed when it is a symbolic link (or any other reparse point on Windows), and what is opened
// must be a plain file.
enum class SecureOpenStatus {
    Opened,
    Link,      // the name is a link: refused, nothing was touched
    NotAFile,  // a folder, device or other non-file sits under the name
    Missing,   // Read only: nothing under the name
    Failed,    // any other failure (no permission, in use, read-only medium, ...)
};

enum class SecureOpenMode {
    Read,          // an existing file, read only
    Append,        // write only, every write at the end; created when missing, existing bytes kept
    Write,         // write only, at any position; created when missing, existing bytes kept
    CreateOrTruncate,  // write only, emptied; created when missing
};

struct SecureOpenResult
{
    SecureOpenStatus status = SecureOpenStatus::Failed;
    // A C runtime file descriptor (also on Windows) owned by the caller; -1 unless Opened.
    int descriptor = -1;
};

// path is absolute or relative, in UTF-8.
SecureOpenResult openWithoutFollowing(const std::string &path, SecureOpenMode mode);

// True when the name itself is a link (or reparse point); a missing name is not one.
bool isLink(const std::string &path);

// Gives the file at from the name to, replacing a plain file there. A link under to is replaced
// as a name, never followed.
bool replaceFile(const std::string &from, const std::string &to);

} // namespace platform
