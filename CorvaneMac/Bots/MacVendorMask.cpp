#include "Bots/MacVendorMask.h"

#include "Platform/QtText.h"

#include <QString>

#include <array>

namespace corvane::MacVendorMask {

namespace {

// One title per provider in declaration order.
constexpr std::array<std::string_view, enumCaseCount<ProviderID>()> titles = {
    freePoolTitle,      freePoolTitle, freePoolTitle, "OpenRouter", "Groq",          "Google Gemini",
    "OpenAI",           "Anthropic",   "xAI",         "NVIDIA NIM", "Cerebras",      "DeepSeek",
    "Moonshot Kimi",    "MiniMax",     "NanoGPT",     "Hyperbolic", "Venice",        "Custom endpoint",
    "Apple On-Device",  "MLX Swift",   "Ollama",      "LM Studio",  "WebLLM",
};

} // namespace

std::string_view providerTitle(std::optional<ProviderID> provider) {
  return provider ? titles[static_cast<std::size_t>(*provider)] : freePoolTitle;
}

std::string sanitize(std::string_view text) {
  // Full Unicode lower-casing, so spellings such as the Kelvin sign for "k" are caught too.
  const QString lowered = qtText(text).toLower();
  for (const ProviderID upstream : freePoolUpstreams) {
    const std::string_view name = rawValue(upstream);
    if (lowered.contains(QLatin1StringView(name.data(), static_cast<qsizetype>(name.size())))) {
      return std::string(freePoolTitle);
    }
  }
  return std::string(text);
}

} // namespace corvane::MacVendorMask
