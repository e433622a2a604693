// The start-up choice of Qt Quick's back-end: the environment, the graphics devices and the
// renderer string decide; devices are looked for only when the user chose nothing, and the renderer
// is probed only when there is a device.
#include "Shell/QuickBackend.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using QuickBackend::Choice;

TEST(QuickBackend, SoftwareRasterisersAreRecognisedByTheirRendererString) {
  const struct {
    const char *renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics)", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(QuickBackend::isSoftwareRasteriser(c.renderer), c.software) << c.renderer;
}

TEST(QuickBackend, AUsersChoiceIsKeptAndOnlyAMachineWithAGraphicsDeviceIsProbed) {
  const std::optional<std::string> none;
  const struct {
    std::map<std::string, std::string> environment;
    bool device;
    std::optional<std::string> renderer;
    Choice choice;
    bool checked;
    bool probed;
  } cases[] = {
      // Nothing chosen, no graphics device: software at once, without an OpenGL context.
      {{}, false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Choice::software, true, false},
      // Nothing chosen, a graphics device: the renderer decides.
      {{}, true, "llvmpipe (LLVM 15.0.6, 256 bits)", Choice::software, true, true},
      {{}, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Choice::keep, true, true},
      {{}, true, none, Choice::keep, true, true},
      // Empty values count as not set.
      {{{"QT_QUICK_BACKEND", ""}, {"QSG_RHI_BACKEND", ""}}, true, "softpipe", Choice::software, true, true},
      {{{"QMLSCENE_DEVICE", ""}}, false, none, Choice::software, true, false},
      // Any choice of the user's stands, also one that keeps OpenGL on a software rasteriser or on
      // a machine without a graphics device, and nothing is looked at.
      {{{"QT_QUICK_BACKEND", "software"}}, true, "llvmpipe", Choice::keep, false, false},
      {{{"QSG_RHI_BACKEND", "opengl"}}, false, "llvmpipe", Choice::keep, false, false},
      {{{"QSG_RHI_BACKEND", "vulkan"}}, true, "llvmpipe", Choice::keep, false, false},
      {{{"QMLSCENE_DEVICE", "softwarecontext"}}, false, "llvmpipe", Choice::keep, false, false},
      // Other variables are not a choice of back-end.
      {{{"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, "llvmpipe", Choice::software, true, true},
  };
  for (const auto &c : cases) {
    int checks = 0;
    int probes = 0;
    const Choice choice = QuickBackend::choose(
        c.environment,
        [&] {
          ++checks;
          return c.device;
        },
        [&] {
          ++probes;
          return c.renderer;
        });
    const std::string label = c.renderer.value_or("(no context)") + (c.device ? ", a device" : ", no device") +
                              " with " + std::to_string(c.environment.size()) + " variables";
    EXPECT_EQ(choice, c.choice) << label;
    EXPECT_EQ(checks, c.checked ? 1 : 0) << label;
    EXPECT_EQ(probes, c.probed ? 1 : 0) << label;
  }
}

TEST(QuickBackend, GraphicsDevicesAreFoundByTheirNodesNames) {
  const struct {
    const char *name;
    std::vector<std::string> nodes;
    bool device;
  } cases[] = {
      {"no device folder entries", {}, false},
      {"a display-only card", {"dri/card0", "dri/by-path/platform-simple-framebuffer.0-card"}, false},
      {"a render node", {"dri/card0", "dri/renderD128"}, true},
      {"a render node alone", {"dri/renderD129"}, true},
      {"NVIDIA's own driver", {"nvidiactl", "nvidia0"}, true},
      {"WSL's graphics device", {"dxg"}, true},
      {"other devices", {"null", "fb0", "input/event0", "renderD128"}, false},
  };
  for (const auto &c : cases) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::filesystem::path devices = scratch.path().toStdString();
    for (const auto &node : c.nodes) {
      std::filesystem::create_directories((devices / node).parent_path());
      std::ofstream(devices / node).put('\0');
    }
    EXPECT_EQ(QuickBackend::hasGraphicsDevice(devices), c.device) << c.name;
  }
  EXPECT_FALSE(QuickBackend::hasGraphicsDevice("/nonexistent-device-folder"));
}

} // namespace
} // namespace corvane
