#include "systeminfo.h"

#include <dlfcn.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The X11 calls needed to find a compositing manager, loaded at run time so that the program
// neither links nor needs the X library where there is none.
struct X11
{
    using Display = void;
    using OpenDisplay = Display *(*)(const char *);
    using CloseDisplay = int (*)(Display *);
    using DefaultScreen = int (*)(Display *);
    using InternAtom = unsigned long (*)(Display *, const char *, int);
    using GetSelectionOwner = unsigned long (*)(Display *, unsigned long);

    template<typename Function>
    Function resolve(const char *name)
    {
        return reinterpret_cast<Function>(dlsym(library, name));
    }

    void *library = nullptr;
};

// True when some client owns the compositing-manager selection of the default screen.
bool x11CompositorRuns()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    X11 x11;
    x11.library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11.library)
        return false;
    bool owned = false;
    const auto openDisplay = x11.resolve<X11::OpenDisplay>("XOpenDisplay");
    const auto closeDisplay = x11.resolve<X11::CloseDisplay>("XCloseDisplay");
    const auto defaultScreen = x11.resolve<X11::DefaultScreen>("XDefaultScreen");
    const auto internAtom = x11.resolve<X11::InternAtom>("XInternAtom");
    const auto selectionOwner = x11.resolve<X11::GetSelectionOwner>("XGetSelectionOwner");
    if (openDisplay && closeDisplay && defaultScreen && internAtom && selectionOwner) {
        if (X11::Display *connection = openDisplay(nullptr)) {
            const std::string name = "_NET_WM_CM_S" + std::to_string(defaultScreen(connection));
            const unsigned long atom = internAtom(connection, name.c_str(), 0);
            owned = atom != 0 && selectionOwner(connection, atom) != 0;
            closeDisplay(connection);
        }
    }
    dlclose(x11.library);
    return owned;
}

} // namespace

std::string windowsCurrentBuildText()
{
    return {};
}

std::uint64_t totalPhysicalMemoryBytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

bool runsUnderWow64()
{
    return false;
}

bool is64BitOperatingSystem()
{
    if (sizeof(void *) == 8)
        return true;
    // A 32-bit program can run on a 64-bit kernel; the kernel names its machine.
    utsname system {};
    if (uname(&system) != 0)
        return false;
    return std::strstr(system.machine, "64") != nullptr || std::strcmp(system.machine, "s390x") == 0;
}

std::optional<int> screenBitsPerPixel()
{
    return std::nullopt;
}

std::optional<int> screenLogicalDpiX()
{
    return std::nullopt;
}

bool desktopCompositionEnabled()
{
    // Every Wayland session is drawn by its compositor.
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        return true;
    return x11CompositorRuns();
}

} // namespace platform
