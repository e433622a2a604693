// The composer's model picker: the rows it offers (plans, connected models, the model index,
// local engines and the free pool), the section of a provider, and the free-pool action.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Bots/MacVendorMask.h"
#include "Vault/CustomEndpoint.h"

#include <QUrl>

#include <algorithm>
#include <unordered_set>

namespace corvane {

namespace {

bool isLoopbackHost(const QString &host) {
  const QString lowered = host.toLower();
  return lowered == QStringLiteral("localhost") || lowered == QStringLiteral("127.0.0.1") ||
         lowered == QStringLiteral("::1");
}

/// Whether an endpoint's base URL points at this computer.
bool endpointIsLocal(const std::string &baseURL) {
  // A URL that fails strict parsing, or that has no host, counts as not local.
  const QUrl url(QString::fromStdString(baseURL), QUrl::StrictMode);
  return url.isValid() && isLoopbackHost(url.host());
}

/// Whether any custom account (enabled or not) points at this computer.
bool customEndpointIsLocal(const std::vector<MacAccount> &accounts) {
  // Used when a row has no endpoint of its own. A single local custom account makes every custom
  // row without an endpoint fall in the local section.
  return std::any_of(accounts.begin(), accounts.end(), [](const MacAccount &account) {
    return account.provider == ProviderID::custom && endpointIsLocal(account.baseURL);
  });
}

/// The name an endpoint goes by: the label of its first enabled account, else of its first
/// account, else its base URL.
std::string endpointLabel(const std::vector<MacAccount> &accounts, const std::string &baseURL) {
  const MacAccount *first = nullptr;
  for (const auto &account : accounts) {
    // Accounts of other providers and other URLs are skipped. CustomEndpoint::same decides whether
    // two base URLs are the same endpoint.
    if (account.provider != ProviderID::custom || !CustomEndpoint::same(account.baseURL, baseURL)) continue;
    if (account.enabled) return account.label;
    if (!first) first = &account;
  }
  return first ? first->label : baseURL;
}

// Providers not named here, including every key-based cloud provider, fall in the keys section.
// Custom goes to local or keys depending on customIsLocal.
MacModelGroup groupOf(ProviderID provider, bool customIsLocal) {
  switch (provider) {
  case ProviderID::appleFoundation:
  case ProviderID::mlx:
  case ProviderID::ollama:
  case ProviderID::lmstudio:
  case ProviderID::webllm: return MacModelGroup::local;
  case ProviderID::openrouter: return MacModelGroup::oneClick;
  case ProviderID::custom: return customIsLocal ? MacModelGroup::local : MacModelGroup::keys;
  default: return MacModelGroup::keys;
  }
}

} // namespace

// Only custom needs the accounts scan. Every other provider ignores the flag.
MacModelGroup MacRouterWorkspaceModel::group(ProviderID provider) const {
  return groupOf(provider, provider == ProviderID::custom && customEndpointIsLocal(accounts_));
}

// A custom row that knows its endpoint is grouped by that endpoint alone, not by whether any
// custom account is local.
MacModelGroup MacRouterWorkspaceModel::group(ProviderID provider, const std::optional<std::string> &endpoint) const {
  if (provider != ProviderID::custom || !endpoint) return group(provider);
  return groupOf(provider, endpointIsLocal(*endpoint));
}

// Decides the provider from the lowercased first path segment of the index id. "meta-llama/x" maps
// to groq when the entry is free and to openrouter otherwise, and a free "deepseek/…" entry maps
// to openrouter. An id without a slash is judged as a whole. An empty id, or any prefix not
// listed, maps to openrouter.
ProviderID MacRouterWorkspaceModel::inferredProvider(const ModelIndexEntry &entry) {
  const QStringList pieces = QString::fromStdString(entry.id).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QString first = pieces.isEmpty() ? QString() : pieces.front().toLower();
  if (first == QStringLiteral("anthropic")) return ProviderID::anthropic;
  if (first == QStringLiteral("openai")) return ProviderID::openai;
  if (first == QStringLiteral("google")) return ProviderID::gemini;
  if (first == QStringLiteral("x-ai") || first == QStringLiteral("xai")) return ProviderID::xai;
  if (first == QStringLiteral("deepseek")) return entry.free ? ProviderID::openrouter : ProviderID::deepseek;
  if (first == QStringLiteral("moonshotai") || first == QStringLiteral("moonshot")) return ProviderID::moonshot;
  if (first == QStringLiteral("minimax")) return ProviderID::minimax;
  if (first == QStringLiteral("nvidia")) return ProviderID::nvidia;
  if (first == QStringLiteral("cerebras")) return ProviderID::cerebras;
  if (first == QStringLiteral("meta-llama") || first == QStringLiteral("qwen")) {
    return entry.free ? ProviderID::groq : ProviderID::openrouter;
  }
  return ProviderID::openrouter;
}

// Builds the picker rows in five passes: plans, connected models, the model index, ready local
// engines and the free pool. Duplicates are dropped by the seen set of row ids. Index entries are
// also dropped by case-folded name. A stable sort by group then orders the sections while keeping
// build order inside each. The search filter runs last.
std::vector<MacModelRow> MacRouterWorkspaceModel::allModelRows(const QString &query) const {
  std::vector<MacModelRow> rows;
  // The eight extra slots leave room for plan, engine and free-pool rows without a reallocation in
  // the common case.
  rows.reserve(connectedModels_.size() + index_.size() + 8);
  std::unordered_set<std::string> seen;
  // Row names folded for the case-insensitive duplicate test of index entries.
  QSet<QString> foldedNames;
  const auto add = [&](MacModelRow row) {
    foldedNames.insert(QString::fromStdString(row.name).toCaseFolded());
    rows.push_back(std::move(row));
  };
  const bool customIsLocal = customEndpointIsLocal(accounts_);
  const auto &paid = paidProviders();

  // Plans, each connected profile once.
  for (const MacPlan plan : MacPlans::allCases) {
    for (const auto &profile : connectedProfiles(plan)) {
      // Dedupe is by bot id, so a profile reached from more than one plan appears once.
      std::string id = "plan:" + profile.botID();
      if (!seen.insert(id).second) continue;
      MacModelRow row;
      row.id = std::move(id);
      row.name = profile.displayName();
      row.subtitle = "$0 API cost \u00B7 " + std::string(MacPlans::toolName(plan));
      row.isFree = true;
      row.group = MacModelGroup::plans;
      row.kind = ReceiptSourceKind::plan;
      row.agentID = profile.botID();
      add(std::move(row));
    }
  }

  // Models reachable through the stored keys; a custom endpoint's models under its own label,
  // each row bound to the endpoint that listed it.
  for (const auto &model : connectedModels_) {
    // Only custom models that carry an endpoint are tied to it. Every other model uses the
    // account-wide grouping and subtitle.
    const bool ofEndpoint = model.provider == ProviderID::custom && model.endpoint;
    std::string id = std::string(rawValue(model.provider)) + ":" + model.liveID;
    // A second endpoint listing a model already shown gets the endpoint identity appended. For
    // example, "custom:llama3" becomes "custom:llama3@" plus that identity, so both endpoints get
    // a row. If that suffixed id is also taken, the row is skipped.
    if (ofEndpoint && seen.count(id)) id += "@" + CustomEndpoint::identity(*model.endpoint);
    if (!seen.insert(id).second) continue;
    const std::string title(MacVendorMask::providerTitle(model.provider));
    const bool isPaid = paid.count(model.provider) > 0;
    MacModelRow row;
    row.id = std::move(id);
    row.name = MacVendorMask::sanitize(model.liveID);
    row.subtitle = ofEndpoint ? title + " \u00B7 " + endpointLabel(accounts_, *model.endpoint)
                              : title + " \u00B7 " + title + (isPaid ? " Direct" : " Free");
    row.isFree = !isPaid;
    row.choice = std::optional<MacModelChoice>(
        MacModelChoice{std::string(rawValue(model.provider)), model.liveID, ofEndpoint ? model.endpoint : std::nullopt});
    // Endpoint rows take their own endpoint's locality. Local rows get the local receipt kind and
    // all others byok.
    row.group = ofEndpoint ? groupOf(model.provider, endpointIsLocal(*model.endpoint)) : groupOf(model.provider, customIsLocal);
    row.kind = row.group == MacModelGroup::local ? ReceiptSourceKind::local : ReceiptSourceKind::byok;
    add(std::move(row));
  }

  // The model index, connected or to be connected through Discover.
  std::set<ProviderID> enabledProviders;
  for (const auto &account : accounts_) {
    if (account.enabled) enabledProviders.insert(account.provider);
  }
  for (const auto &entry : index_) {
    const ProviderID provider = inferredProvider(entry);
    std::string id = std::string(rawValue(provider)) + ":" + entry.id;
    // The name test covers every row added so far, plans included. An index entry whose name
    // matches an earlier row's name in any letter case is hidden, even when its id differs.
    if (seen.count(id) || foldedNames.contains(QString::fromStdString(entry.name).toCaseFolded())) continue;
    seen.insert(id);
    const std::string title(MacVendorMask::providerTitle(provider));
    bool isFree = true;
    std::string suffix = " Free";
    // An entry is shown as Direct only when it is not marked free and its inferred provider is
    // paid. Otherwise it stays Free.
    if (!entry.free && paid.count(provider)) {
      isFree = false;
      suffix = " Direct";
    }
    MacModelRow row;
    row.id = std::move(id);
    row.name = MacVendorMask::sanitize(entry.name);
    row.subtitle = title + " \u00B7 " + title + suffix;
    row.isFree = isFree;
    row.isConnected = enabledProviders.count(provider) > 0;
    // Only an enabled account of the inferred provider makes the row directly choosable. Otherwise
    // the row carries the provider title as a Discover search so the user can connect it.
    if (row.isConnected) {
      row.choice = std::optional<MacModelChoice>(MacModelChoice{std::string(rawValue(provider)), entry.id});
    } else {
      row.discoverQuery = title;
    }
    row.group = groupOf(provider, customIsLocal);
    row.kind = ReceiptSourceKind::byok;
    add(std::move(row));
  }

  // Engines on this computer that are ready.
  for (const auto &engine : localEngines_) {
    // Engines that are not ready are left out of the picker entirely. They appear only in the
    // engine list.
    if (!engine.ready) continue;
    std::string id = "local:" + engine.id;
    if (!seen.insert(id).second) continue;
    MacModelRow row;
    row.id = std::move(id);
    row.name = engine.id == "apple" ? "Apple On-Device" : engine.name;
    row.subtitle = "Private \u00B7 nothing leaves this computer";
    row.isFree = true;
    row.group = MacModelGroup::local;
    row.kind = ReceiptSourceKind::local;
    row.selectsLocal = true;
    add(std::move(row));
  }

  // The shared free pool, always.
  MacModelRow free;
  free.id = "builtin.free";
  free.name = std::string(MacVendorMask::freePoolTitle);
  free.subtitle = hasFreeCloudConsent() ? "Shared \u00B7 you allowed this" : "Shared \u00B7 asks once before first use";
  free.isFree = true;
  free.choice = std::optional<MacModelChoice>();
  free.group = MacModelGroup::free;
  free.kind = ReceiptSourceKind::freeCloud;
  rows.push_back(std::move(free));

  // Sections in order, build order inside each.
  std::stable_sort(rows.begin(), rows.end(), [](const MacModelRow &a, const MacModelRow &b) {
    return static_cast<int>(a.group) < static_cast<int>(b.group);
  });

  const MacModelRowSearch search(query);
  // With an empty or all-matching query the sorted rows are returned as they are.
  if (search.keepsAll()) return rows;
  std::vector<MacModelRow> kept;
  for (auto &row : rows) {
    if (search.keeps(row, MacModelRowSearch::Text(row))) kept.push_back(std::move(row));
  }
  return kept;
}

// Leaves offline mode, and moves off a plan or provider bot to "auto". It then drops any pinned
// model and collapses the full model list. Consent is requested only when it has not been given
// yet, and it comes last so the workspace is already pointed at the free pool when the prompt
// shows.
void MacRouterWorkspaceModel::chooseFreeCloud() {
  setOfflineMode(false);
  const MacBot &bot = activeBot();
  if (bot.plan || bot.provider) switchBot("auto");
  setModelChoice(std::nullopt);
  setShowAllModels(false);
  if (!hasFreeCloudConsent()) presentConsent(std::nullopt);
}

} // namespace corvane
