#include "shortcut.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// The shortcut is a desktop entry (a launcher file). Every path in it comes from outside, so
// each value is escaped by the rules of the desktop entry format.

namespace platform {

namespace {

// Escapes of a string value: backslash and the control characters that would end the line.
std::string escapeValue(const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// The program as one quoted argument of Exec: no blank, quote or field code in the path can
// split it or add arguments.
std::string execArgument(const std::string &program)
{
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeValue(quoted);
}

// The launcher's name is the file's own name without folder and extension.
std::string displayName(const std::string &linkPath)
{
    const size_t slash = linkPath.find_last_of('/');
    std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string desktopEntryText(const ShortcutProperties &properties)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name="
           + escapeValue(displayName(properties.linkPath)) + "\nComment=" + escapeValue(properties.description)
           + "\nExec=" + execArgument(properties.targetPath) + "\nPath=" + escapeValue(properties.workingDirectory)
           + "\nIcon=" + escapeValue(properties.iconPath) + "\nTerminal=false\n";
}

} // namespace

const char *shortcutFileExtension()
{
    return ".desktop";
}

ShortcutResult createShortcut(const ShortcutProperties &properties)
{
    // Executable, so that file managers offer to start it; never follows or replaces what is there.
    const int fd = open(properties.linkPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0)
        return ShortcutResult::SaveFailed;
    const bool written = writeAll(fd, desktopEntryText(properties));
    const bool closed = close(fd) == 0;
    if (written && closed)
        return ShortcutResult::Created;
    unlink(properties.linkPath.c_str());
    return ShortcutResult::SaveFailed;
}

} // namespace platform
