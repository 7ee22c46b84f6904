#include "shortcut.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The value of the first line that begins with "key=", without its line end; false when none does.
bool findValue(const std::string &text, const std::string &key, std::string *value)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size() + 1, key + "=") == 0) {
            *value = text.substr(at + key.size() + 1, end - at - key.size() - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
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

ShortcutTarget shortcutTarget(const std::string &linkPath, const std::string &targetPath)
{
    // A launcher is a small text file; anything larger, or not a launcher, is not ours to judge.
    const int fd = open(linkPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return ShortcutTarget::Unreadable;
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while (text.size() < 65536 && ((count = read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))) {
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    std::string exec;
    if (count < 0 || text.rfind("[Desktop Entry]\n", 0) != 0 || !findValue(text, "Exec", &exec))
        return ShortcutTarget::Unreadable;
    return exec == execArgument(targetPath) ? ShortcutTarget::Same : ShortcutTarget::Other;
}

bool removeShortcut(const std::string &linkPath)
{
    return unlink(linkPath.c_str()) == 0;
}

} // namespace platform
