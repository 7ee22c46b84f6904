#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The registry text "CurrentBuild" of the running Windows (for example "19045"); empty when it
// cannot be read, and always empty where there is no Windows.
std::string windowsCurrentBuildText();

// Total physical memory in bytes; 0 when the query fails.
std::uint64_t totalPhysicalMemoryBytes();

// True only when the query succeeds and says this process is a 32-bit one on 64-bit Windows.
bool runsUnderWow64();

// True when the operating system is 64-bit: a 64-bit build knows it by itself, a 32-bit one asks.
bool is64BitOperatingSystem();

// Colour depth (bits per pixel) and horizontal logical DPI of the screen device context; 0 when
// there is no context. Empty where the system has no such context: the caller then asks the
// toolkit's primary screen.
std::optional<int> screenBitsPerPixel();
std::optional<int> screenLogicalDpiX();

// True when a compositing manager draws the desktop (desktop composition on Windows).
bool desktopCompositionEnabled();

} // namespace platform
