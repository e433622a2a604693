// The start-up choice of Qt Quick's back-end: the renderer string and the environment decide; the
// renderer is probed only when the user chose nothing.
#include "Shell/QuickBackend.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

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

TEST(QuickBackend, AUsersChoiceIsKeptAndOnlyAnUnsetEnvironmentIsProbed) {
  const std::optional<std::string> none;
  const struct {
    std::map<std::string, std::string> environment;
    std::optional<std::string> renderer;
    Choice choice;
    bool probed;
  } cases[] = {
      // Nothing chosen: the renderer decides.
      {{}, "llvmpipe (LLVM 15.0.6, 256 bits)", Choice::software, true},
      {{}, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Choice::keep, true},
      {{}, none, Choice::keep, true},
      // Empty values count as not set.
      {{{"QT_QUICK_BACKEND", ""}, {"QSG_RHI_BACKEND", ""}}, "softpipe", Choice::software, true},
      // Any choice of the user's stands, also one that keeps OpenGL on a software rasteriser.
      {{{"QT_QUICK_BACKEND", "software"}}, "llvmpipe", Choice::keep, false},
      {{{"QSG_RHI_BACKEND", "opengl"}}, "llvmpipe", Choice::keep, false},
      {{{"QSG_RHI_BACKEND", "vulkan"}}, "llvmpipe", Choice::keep, false},
      {{{"QMLSCENE_DEVICE", "softwarecontext"}}, "llvmpipe", Choice::keep, false},
      // Other variables are not a choice of back-end.
      {{{"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, "llvmpipe", Choice::software, true},
  };
  for (const auto &c : cases) {
    int probes = 0;
    const Choice choice = QuickBackend::choose(c.environment, [&] {
      ++probes;
      return c.renderer;
    });
    const std::string label = c.renderer.value_or("(no context)") + " with " + std::to_string(c.environment.size()) +
                              " variables";
    EXPECT_EQ(choice, c.choice) << label;
    EXPECT_EQ(probes, c.probed ? 1 : 0) << label;
  }
}

} // namespace
} // namespace corvane
