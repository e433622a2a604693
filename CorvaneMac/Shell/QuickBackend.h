#pragma once

// Which back-end Qt Quick draws with. On a machine without a GPU, OpenGL runs through a software
// rasteriser (Mesa's llvmpipe, softpipe or swrast): every frame then costs many times what Qt
// Quick's own software back-end costs, and the first frame comes later. So before the first window
// is made the back-end is chosen: a machine with no device that OpenGL could draw on in hardware
// (no DRM render node, no NVIDIA or WSL graphics device) draws with Qt Quick's software back-end
// at once, since making an OpenGL context there costs more than the check saves. Where such a device
// exists, the OpenGL renderer's name is read from a throw-away context, and a software rasteriser
// (a remote or virtual X server, or software rendering forced through Mesa's variables) still
// switches to the software back-end. A back-end the user chose through the environment is always
// kept, and then nothing is probed.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::QuickBackend {

enum class Choice {
  /// Qt Quick's own default (OpenGL on this platform), or whatever the user chose.
  keep,
  /// Qt Quick's software back-end.
  software,
};

/// Environment variables that choose Qt Quick's back-end or its graphics API.
inline constexpr const char *userVariables[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"};

/// Whether an OpenGL renderer string names a software rasteriser.
bool isSoftwareRasteriser(std::string_view renderer);

/// Whether the device folder `devices` ("/dev") holds a device that OpenGL could draw on in
/// hardware: a DRM render node ("dri/renderD…"), the control node of NVIDIA's own driver
/// ("nvidiactl") or WSL's graphics device ("dxg"). Only names are looked at; nothing is opened.
bool hasGraphicsDevice(const std::filesystem::path &devices);

/// The back-end to start with, given the environment's values of `userVariables` (missing or empty:
/// not set), a check for a graphics device, and a probe that reads the OpenGL renderer string (none
/// when no context could be made). Nothing is checked when the user chose a back-end; the renderer
/// is probed only when there is a graphics device.
Choice choose(const std::map<std::string, std::string> &environment, const std::function<bool()> &graphicsDevice,
              const std::function<std::optional<std::string>()> &rendererProbe);

/// The renderer string of a throw-away OpenGL context on an offscreen surface; none when the
/// platform makes none. Needs the application object.
std::optional<std::string> probeRenderer();

/// Reads the environment, checks and probes when needed and sets the back-end. Call after the
/// application object exists and before any Qt Quick window is made.
Choice apply();

} // namespace corvane::QuickBackend
