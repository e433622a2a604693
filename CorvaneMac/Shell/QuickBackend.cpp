/*
 * Chooses Qt Quick's back-end in a fixed order. A non-empty user variable wins. Next, a missing
 * hardware graphics device picks software without probing. Otherwise the OpenGL renderer name from
 * a throw-away context is matched against software rasteriser names. `choose` takes the device
 * check and the probe as callables, and `apply` passes the real `/dev` check and probe.
 */
#include "Shell/QuickBackend.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace corvane::QuickBackend {

bool isSoftwareRasteriser(std::string_view renderer) {
  std::string lowered(renderer);
  // Lowered first, so the match ignores case.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A substring match: a renderer string containing "llvmpipe" among other words still counts.
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lowered.find(name) != std::string::npos) return true;
  }
  return false;
}

bool hasGraphicsDevice(const std::filesystem::path &devices) {
  // The error_code overloads make a missing or unreadable folder count as no device instead of
  // throwing.
  std::error_code error;
  for (const char *name : {"nvidiactl", "dxg"}) {
    if (std::filesystem::exists(devices / name, error)) return true;
  }
  // Display-only drivers (a virtual machine's or firmware's frame buffer) have a "card" node but no
  // render node: OpenGL there is a software rasteriser.
  for (std::filesystem::directory_iterator it(devices / "dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

Choice choose(const std::map<std::string, std::string> &environment, const std::function<bool()> &graphicsDevice,
              const std::function<std::optional<std::string>()> &rendererProbe) {
  for (const char *name : userVariables) {
    const auto found = environment.find(name);
    // An empty value counts as unset, so an empty QT_QUICK_BACKEND still lets detection run.
    if (found != environment.end() && !found->second.empty()) return Choice::keep;
  }
  // A missing check goes on to the probe; a missing or failing probe keeps the default.
  if (graphicsDevice && !graphicsDevice()) return Choice::software;
  const std::optional<std::string> renderer = rendererProbe ? rendererProbe() : std::nullopt;
  return renderer && isSoftwareRasteriser(*renderer) ? Choice::software : Choice::keep;
}

std::optional<std::string> probeRenderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  // glGetString can return null, which gives no renderer.
  const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer = name ? std::optional<std::string>(name) : std::nullopt;
  // Released before returning; the surface is destroyed before the context.
  context.doneCurrent();
  return renderer;
}

Choice apply() {
  std::map<std::string, std::string> environment;
  // Unset variables become empty strings, which `choose` treats as not set.
  for (const char *name : userVariables) environment[name] = qEnvironmentVariable(name).toStdString();
  const Choice choice =
      choose(environment, [] { return hasGraphicsDevice("/dev"); }, [] { return probeRenderer(); });
  // Only the software choice sets the API; `keep` leaves Qt's default and the user's variables in
  // force.
  if (choice == Choice::software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

} // namespace corvane::QuickBackend
