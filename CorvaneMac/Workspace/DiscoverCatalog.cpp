#include "Workspace/DiscoverCatalog.h"

#include "Platform/QtText.h"
#include "Platform/TextTrim.h"

#include <QString>

// The pages the catalog links to and the two preset endpoints are build settings
// (CORVANE_CONSOLE_* and CORVANE_*_PRESET_URL), always defined by the build.

namespace corvane {

namespace {

using Action = DiscoverSource::Action;

constexpr const char *desktopOnly = "Desktop only";
constexpr const char *pasteYourKey = "Paste your key";

/// Presentation of a source by id: monogram, tone (for sources not tied to a provider), key
/// hint and console page.
struct Presentation {
  std::string_view id;
  std::string_view initials;
  CVCandyTone tone;
  /// A provider's key prefix ("…" appended), or none for "Paste your key".
  std::optional<ProviderID> keyHintOf;
  std::string_view console;
};

constexpr std::array<Presentation, 23> presentations = {{
    {"claude-plan", "Cl", CVCandyTone::tangerine, std::nullopt, ""},
    {"chatgpt-plan", "GP", CVCandyTone::bondi, std::nullopt, ""},
    {"gemini-plan", "Ge", CVCandyTone::blueberry, std::nullopt, ""},
    {"copilot", "Co", CVCandyTone::grape, std::nullopt, ""},
    {"openrouter", "OR", CVCandyTone::grape, ProviderID::openrouter, CORVANE_CONSOLE_OPENROUTER},
    {"apple", "On", CVCandyTone::strawberry, std::nullopt, ""},
    {"ollama", "Ol", CVCandyTone::blueberry, std::nullopt, CORVANE_CONSOLE_OLLAMA},
    {"mlx", "ML", CVCandyTone::grape, std::nullopt, CORVANE_CONSOLE_MLX},
    {"lmstudio", "LM", CVCandyTone::lime, std::nullopt, CORVANE_CONSOLE_LMSTUDIO},
    {"opencode", "OC", CVCandyTone::lime, std::nullopt, CORVANE_CONSOLE_OPENCODE},
    {"custom", "Cu", CVCandyTone::bondi, std::nullopt, ""},
    {"groq", "GQ", CVCandyTone::tangerine, ProviderID::groq, CORVANE_CONSOLE_GROQ},
    {"nvidia", "NV", CVCandyTone::lime, ProviderID::nvidia, CORVANE_CONSOLE_NVIDIA},
    {"cerebras", "Ce", CVCandyTone::strawberry, ProviderID::cerebras, CORVANE_CONSOLE_CEREBRAS},
    {"gemini", "GM", CVCandyTone::blueberry, ProviderID::gemini, CORVANE_CONSOLE_GEMINI},
    {"anthropic", "AN", CVCandyTone::tangerine, ProviderID::anthropic, CORVANE_CONSOLE_ANTHROPIC},
    {"openai", "OA", CVCandyTone::bondi, ProviderID::openai, CORVANE_CONSOLE_OPENAI},
    {"xai", "xA", CVCandyTone::grape, ProviderID::xai, CORVANE_CONSOLE_XAI},
    {"minimax", "MM", CVCandyTone::lime, std::nullopt, CORVANE_CONSOLE_MINIMAX},
    {"moonshot", "Ki", CVCandyTone::grape, ProviderID::moonshot, CORVANE_CONSOLE_MOONSHOT},
    {"deepseek", "DS", CVCandyTone::tangerine, ProviderID::deepseek, CORVANE_CONSOLE_DEEPSEEK},
    {"zhipu", "ZH", CVCandyTone::bondi, std::nullopt, CORVANE_CONSOLE_ZHIPU},
    {"qwen", "Qw", CVCandyTone::bondi, std::nullopt, CORVANE_CONSOLE_QWEN},
}};

const Presentation *presentation(std::string_view id) {
  for (const auto &entry : presentations) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::string lowered(std::string_view text) {
  return qtText(text).toLower().toStdString();
}

std::vector<DiscoverSource> makeCatalog() {
  const auto plan = [](const char *id, const char *name, const char *blurb, MacPlan plan) {
    return DiscoverSource{id, name, blurb, DiscoverTier::plans, std::nullopt, false, desktopOnly, Action::planCLI(plan)};
  };
  const auto engine = [](const char *id, const char *name, const char *blurb, const char *note) {
    return DiscoverSource{id, name, blurb, DiscoverTier::local, std::nullopt, false, note, Action::localEngine()};
  };
  const auto key = [](const char *id, const char *name, const char *blurb, std::optional<int> dailyFree, bool china,
                      ProviderID provider) {
    return DiscoverSource{id, name, blurb, DiscoverTier::keys, dailyFree, china, std::nullopt, Action::addKey(provider)};
  };
  const auto preset = [](const char *id, const char *name, std::string_view url) {
    return DiscoverSource{id, name, "Your own key.", DiscoverTier::keys, std::nullopt, true, std::nullopt,
                          Action::addPreset(std::string(url))};
  };
  return {
      plan("claude-plan", "Claude Plan", "Use the plan you already pay for, through Claude Code.", MacPlan::claude),
      plan("chatgpt-plan", "ChatGPT Plan", "Use the plan you already pay for, through the Codex CLI.", MacPlan::chatGPT),
      plan("gemini-plan", "Gemini Plan", "Use the plan you already pay for, through the Gemini CLI.", MacPlan::gemini),
      plan("copilot", "GitHub Copilot", "Use your Copilot subscription, through the GitHub CLI.", MacPlan::copilot),
      DiscoverSource{"openrouter", "OpenRouter",
                     "Opens your browser. One approval, then it is connected. Billed by OpenRouter; the key stays in "
                     "this computer\u2019s keyring.",
                     DiscoverTier::oneClick, 50, false, std::nullopt, Action::addKey(ProviderID::openrouter)},
      engine("apple", "Apple On-Device", "Built in. No download.", "Mac and iOS only"),
      engine("ollama", "Ollama", "Run open models on this computer at 127.0.0.1:11434.", desktopOnly),
      engine("mlx", "MLX Swift", "Apple Silicon. Download a model first.", desktopOnly),
      engine("lmstudio", "LM Studio", "Local models served at 127.0.0.1:1234.", desktopOnly),
      engine("opencode", "OpenCode", "Open coding models through the OpenCode CLI.", desktopOnly),
      DiscoverSource{"custom", "Custom OpenAI-compatible endpoint",
                     "Any base URL, such as http://localhost:8000/v1 (vLLM, llama.cpp) or a remote server. Optional key "
                     "goes in the keyring.",
                     DiscoverTier::local, std::nullopt, false, std::nullopt, Action::addCustomEndpoint()},
      key("groq", "Groq", "Very fast open models.", 1000, false, ProviderID::groq),
      key("nvidia", "NVIDIA NIM", "Open models hosted by NVIDIA.", 400, false, ProviderID::nvidia),
      key("cerebras", "Cerebras", "Very fast open models.", 300, false, ProviderID::cerebras),
      key("gemini", "Google Gemini", "Gemini Flash from Google.", 250, false, ProviderID::gemini),
      key("anthropic", "Anthropic", "Pay as you go on your account.", std::nullopt, false, ProviderID::anthropic),
      key("openai", "OpenAI", "Pay as you go on your account.", std::nullopt, false, ProviderID::openai),
      key("xai", "xAI", "Grok models on your own account.", std::nullopt, false, ProviderID::xai),
      key("minimax", "MiniMax", "Your own key.", std::nullopt, true, ProviderID::minimax),
      key("moonshot", "Moonshot Kimi", "Your own key.", std::nullopt, true, ProviderID::moonshot),
      key("deepseek", "DeepSeek", "Your own key.", std::nullopt, true, ProviderID::deepseek),
      preset("zhipu", "Zhipu GLM", CORVANE_ZHIPU_PRESET_URL),
      preset("qwen", "Alibaba Qwen", CORVANE_QWEN_PRESET_URL),
  };
}

} // namespace

std::string DiscoverSource::initials() const {
  if (const auto *entry = presentation(id)) return std::string(entry->initials);
  std::vector<QString> words;
  for (const QString &word : QString::fromStdString(name).split(QLatin1Char(' '), Qt::SkipEmptyParts)) words.push_back(word);
  if (words.size() < 2) return QString::fromStdString(name).left(2).toStdString();
  return (words[0].left(1) + words[1].left(1)).toUpper().toStdString();
}

CVCandyTone DiscoverSource::candyTone() const {
  switch (action.kind) {
  case Action::Kind::addKey: return CVCandyTokens::tone(action.provider);
  case Action::Kind::addPreset:
  case Action::Kind::addCustomEndpoint: return CVCandyTone::bondi;
  default: break;
  }
  if (const auto *entry = presentation(id)) return entry->tone;
  return CVCandyTone::blueberry;
}

std::string DiscoverSource::keyPlaceholder() const {
  const auto *entry = presentation(id);
  if (entry && entry->keyHintOf) return DiscoverCatalog::keyPrefixHint(*entry->keyHintOf);
  return pasteYourKey;
}

std::optional<QUrl> DiscoverSource::consoleURL() const {
  const auto *entry = presentation(id);
  if (!entry || entry->console.empty()) return std::nullopt;
  QUrl url(qtText(entry->console), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::string DiscoverSource::consoleLabel() const {
  const auto url = consoleURL();
  if (!url) return {};
  QString host = url->host();
  if (host.startsWith(QStringLiteral("www."))) host = host.mid(4);
  if (id == "mlx") {
    const QStringList segments = url->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty()) host += QLatin1Char('/') + segments.front();
  }
  return host.toStdString();
}

namespace DiscoverCatalog {

const std::vector<DiscoverSource> &all() {
  static const std::vector<DiscoverSource> catalog = makeCatalog();
  return catalog;
}

std::vector<DiscoverSource> sources(DiscoverTier tier) {
  std::vector<DiscoverSource> kept;
  for (const auto &source : all()) {
    if (source.tier == tier) kept.push_back(source);
  }
  return kept;
}

std::vector<DiscoverSource> search(std::string_view query, const std::vector<DiscoverSource> &sources) {
  const std::string needle = lowered(TextTrim::whitespaceAndNewlines(query));
  if (needle.empty()) return sources;
  std::vector<DiscoverSource> kept;
  for (const auto &source : sources) {
    bool keep = false;
    if (needle == "free") {
      keep = source.dailyFree.has_value();
    } else if (needle == "china") {
      keep = source.china;
    } else {
      keep = lowered(source.name).find(needle) != std::string::npos ||
             lowered(source.blurb).find(needle) != std::string::npos;
    }
    if (keep) kept.push_back(source);
  }
  return kept;
}

std::string keyPrefixHint(ProviderID provider) {
  switch (provider) {
  case ProviderID::openrouter: return "sk-or-\u2026";
  case ProviderID::groq: return "gsk_\u2026";
  case ProviderID::nvidia: return "nvapi-\u2026";
  case ProviderID::cerebras: return "csk-\u2026";
  case ProviderID::gemini: return "AIza\u2026";
  case ProviderID::anthropic: return "sk-ant-\u2026";
  case ProviderID::xai: return "xai-\u2026";
  case ProviderID::minimax: return "eyJ\u2026";
  case ProviderID::openai:
  case ProviderID::deepseek:
  case ProviderID::moonshot: return "sk-\u2026";
  default: return pasteYourKey;
  }
}

std::string_view zhipuPresetURL() { return CORVANE_ZHIPU_PRESET_URL; }
std::string_view qwenPresetURL() { return CORVANE_QWEN_PRESET_URL; }

} // namespace DiscoverCatalog

} // namespace corvane
