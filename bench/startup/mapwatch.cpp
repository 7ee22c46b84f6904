#include "mapwatch.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

struct ConnectionCloser
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

// Ends the child and reaps it, so that no run leaves a process behind on a failure path.
void endChild(pid_t pid, rusage *usage)
{
    kill(pid, SIGTERM);
    int status = 0;
    while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
    }
}

} // namespace

MapFigures measureStart(const std::vector<std::string> &program, int settleMs)
{
    MapFigures figures;
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) {
        figures.failure = "cannot connect to the X server of DISPLAY";
        return figures;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    // The checked request is a round trip: the mask is in force before the program starts.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t *error = xcb_request_check(
            connection.get(), xcb_change_window_attributes_checked(connection.get(), root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        figures.failure = "cannot watch the root window";
        return figures;
    }

    std::vector<char *> argv;
    for (const std::string &word : program)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        figures.failure = "cannot start " + program.front();
        return figures;
    }

    rusage usage {};
    xcb_window_t mapped = XCB_NONE;
    const int descriptor = xcb_get_file_descriptor(connection.get());
    while (mapped == XCB_NONE) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection.get())) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                if (map->event == root && !map->override_redirect && mapped == XCB_NONE) {
                    figures.mappedMs = millisecondsSince(start);
                    mapped = map->window;
                }
            }
            std::free(event);
        }
        if (mapped != XCB_NONE)
            break;
        if (xcb_connection_has_error(connection.get())) {
            figures.failure = "lost the X server";
            endChild(pid, &usage);
            return figures;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            figures.failure = "the program ended before it mapped a window";
            return figures;
        }
        if (millisecondsSince(start) > 60000) {
            figures.failure = "no window mapped within 60 s";
            endChild(pid, &usage);
            return figures;
        }
        pollfd readable {descriptor, POLLIN, 0};
        poll(&readable, 1, 20);
    }
    figures.peakKiBAtMap = peakResidentKiB(pid);

    if (xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), mapped), nullptr)) {
        figures.windowWidth = geometry->width;
        figures.windowHeight = geometry->height;
        std::free(geometry);
    }

    // Not a measurement: the time the program is given to finish what it does after mapping.
    usleep(static_cast<useconds_t>(settleMs) * 1000);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        figures.failure = "the program ended by itself after mapping its window";
        return figures;
    }
    endChild(pid, &usage);
    figures.peakKiBAtQuit = usage.ru_maxrss;
    return figures;
}
