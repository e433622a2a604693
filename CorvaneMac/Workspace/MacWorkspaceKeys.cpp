// The user's own API keys in the workspace: saving a pasted key, the OpenRouter sign-in, pausing,
// enabling and removing one account, removing every key of a provider, and the add-key form's
// providers.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Keys/MacKeyVault.h"
#include "Net/ProviderRegistry.h"
#include "Plans/MacOpenRouterSignIn.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"
#include "Vault/CustomEndpoint.h"
#include "Workspace/DiscoverCatalog.h"

#include <QUrl>

#include <algorithm>

namespace corvane {

// Each kind of key error has its own message. The final return covers a value outside the listed
// kinds.
const char *MacRouterWorkspaceModel::KeyError::what() const noexcept {
  switch (kind_) {
  case Kind::notReady: return "the key store is not ready";
  case Kind::invalid: return "the key is not usable";
  case Kind::invalidEndpoint: return "the endpoint is not allowed";
  }
  return "key error";
}

const std::vector<MacBYOKProvider> &MacRouterWorkspaceModel::byokProviders() {
  // The list is built once, on first use. Its order is the add-key form's order: the free
  // providers, then the paid ones, then the custom endpoint. The custom endpoint's hint is fixed
  // text rather than a catalog prefix hint.
  static const std::vector<MacBYOKProvider> providers = [] {
    const auto row = [](ProviderID id, const char *title, bool isPaid) {
      return MacBYOKProvider{id, title, isPaid, DiscoverCatalog::keyPrefixHint(id)};
    };
    return std::vector<MacBYOKProvider>{
        row(ProviderID::nvidia, "NVIDIA NIM", false),   row(ProviderID::openrouter, "OpenRouter", false),
        row(ProviderID::groq, "Groq", false),           row(ProviderID::cerebras, "Cerebras", false),
        row(ProviderID::gemini, "Google Gemini", false), row(ProviderID::openai, "OpenAI", true),
        row(ProviderID::anthropic, "Anthropic", true),  row(ProviderID::xai, "xAI", true),
        row(ProviderID::deepseek, "DeepSeek", true),    row(ProviderID::moonshot, "Moonshot Kimi", true),
        row(ProviderID::minimax, "MiniMax", true),      MacBYOKProvider{ProviderID::custom, "Custom Endpoint", true, "API key"},
    };
  }();
  return providers;
}

QVariantList MacRouterWorkspaceModel::byokProviderList() {
  QVariantList list;
  for (const auto &provider : byokProviders()) {
    // Each provider becomes a map with the keys id, title, isPaid and hint, for QML.
    list.append(QVariantMap{{QStringLiteral("id"), qtText(rawValue(provider.id))},
                            {QStringLiteral("title"), QString::fromStdString(provider.title)},
                            {QStringLiteral("isPaid"), provider.isPaid},
                            {QStringLiteral("hint"), QString::fromStdString(provider.hint)}});
  }
  return list;
}

QCoro::Task<MacRouterWorkspaceModel::SavedKey> MacRouterWorkspaceModel::saveKey(ProviderID provider, std::string key,
                                                                                std::string label,
                                                                                std::optional<std::string> baseURL) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  // A model destroyed during bootstrap reports notReady rather than going on.
  if (!bootstrapped_) {
    co_await bootstrap();
    if (!guard) throw KeyError::notReady();
  }
  // The vault and the ledger are copied into locals, so they stay alive across the awaits below.
  const std::shared_ptr<DeviceVault> deviceVault = vault_;
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  const auto keys = std::dynamic_pointer_cast<MacKeyVault>(deviceVault);
  if (!keys || !ledger) throw KeyError::notReady();

  // An unusable key throws before anything is stored. A custom endpoint is checked the same way
  // below.
  const std::optional<std::string> cleaned = MacKeyVault::cleanedKey(key);
  if (!cleaned) throw KeyError::invalid();
  const std::string &trimmed = *cleaned;

  std::string endpoint;
  if (provider == ProviderID::custom) {
    if (!baseURL) throw KeyError::invalidEndpoint();
    // The URL is trimmed and parsed strictly. It must have a scheme and a host and pass the egress
    // policy, and it is stored fully encoded.
    const QUrl url(QString::fromStdString(TextTrim::whitespaceAndNewlines(*baseURL)), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() ||
        !EgressPolicy::allowsCustomEndpoint(url, url)) {
      throw KeyError::invalidEndpoint();
    }
    endpoint = url.toString(QUrl::FullyEncoded).toStdString();
  } else if (const auto base = ProviderRegistry::baseURL(provider)) {
    endpoint = base->toString(QUrl::FullyEncoded).toStdString();
  }

  auto adding = keys->addAccount(provider, std::move(label), trimmed, endpoint);
  // An error from addAccount reaches the caller, and nothing after this runs. Once the account
  // exists, a destroyed model still gets the saved account back.
  MacAccount account = co_await std::move(adding);
  SavedKey saved;
  saved.account = std::move(account);
  if (!guard) co_return saved;

  // A paid provider's first key brings the default cap, unless a cap (0 included) was ever set.
  if (paidProviders().count(provider)) {
    std::optional<std::int64_t> cap;
    bool readable = true;
    try {
      cap = co_await ledger->monthlyCapIfSet();
    } catch (const std::exception &) {
      readable = false;
    }
    if (!guard) co_return saved;
    // The default cap is written only when the read succeeded and found no cap. A failed read
    // leaves a cap that may exist untouched.
    if (readable && !cap) {
      try {
        co_await ledger->setMonthlyCap(defaultMonthlyCapMicros);
      } catch (const std::exception &) {
        // The key is stored: report the missing cap, never a failed save that a retry would repeat.
        saved.capNotSet = true;
      }
      if (!guard) co_return saved;
    }
  }

  std::set<std::string> added = addedSourceIDs_;
  added.insert(std::string(rawValue(provider)));
  // The setter emits only when the set of providers actually changes.
  setAddedSourceIDs(std::move(added));
  co_await refreshAfterKeyChange();
  co_return saved;
}

QCoro::Task<void> MacRouterWorkspaceModel::connectOpenRouter(std::string label) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const QUrl exchange = connections.openRouterExchangeEndpoint;
  // An empty exchange endpoint selects the sign-in overload that has no exchange argument.
  auto signingIn = exchange.isEmpty()
                       ? MacOpenRouterSignIn::run(transport_, connections.openRouterTimeout, connections.urlOpener)
                       : MacOpenRouterSignIn::run(transport_, connections.openRouterTimeout, connections.urlOpener,
                                                  exchange);
  // A sign-in failure propagates, and no key is saved.
  std::string key = co_await std::move(signingIn);
  if (!guard) co_return;
  std::string name = label.empty() ? std::string("OpenRouter sign-in") : std::move(label);
  auto saving = saveKey(ProviderID::openrouter, std::move(key), std::move(name), std::nullopt);
  co_await std::move(saving);
}

QCoro::Task<void> MacRouterWorkspaceModel::removeAccount(std::string id) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const auto keys = std::dynamic_pointer_cast<MacKeyVault>(vault_);
  if (!keys) co_return;
  std::optional<ProviderID> provider;
  // The provider is looked up before the removal, because the refresh below reloads accounts_
  // without this account.
  for (const auto &account : accounts_) {
    if (account.id == id) {
      provider = account.provider;
      break;
    }
  }
  try {
    // A failed removal is ignored: the refresh still runs, and the reloaded accounts show what
    // remains.
    co_await keys->removeAccount(id);
  } catch (const std::exception &) {
  }
  if (!guard) co_return;
  co_await refreshAfterKeyChange();
  if (!guard || !provider) co_return;
  const bool remains = std::any_of(accounts_.begin(), accounts_.end(),
                                   [&provider](const MacAccount &account) { return account.provider == *provider; });
  // With no account of the provider left, the provider is forgotten and any model chosen from it
  // is cleared.
  if (!remains) {
    forgetProvider(*provider);
    co_return;
  }
  // A model picked from an endpoint that has no account left is no longer reachable.
  if (modelChoice_ && modelChoice_->endpoint && modelChoice_->provider == rawValue(*provider)) {
    const std::string endpoint = *modelChoice_->endpoint;
    const bool served = std::any_of(accounts_.begin(), accounts_.end(), [&](const MacAccount &account) {
      return account.provider == *provider && CustomEndpoint::same(account.baseURL, endpoint);
    });
    if (!served) setModelChoice(std::nullopt);
  }
}

QCoro::Task<void> MacRouterWorkspaceModel::setAccountEnabled(std::string id, bool enabled) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  // Errors are ignored, and the refresh runs even when the vault is not a MacKeyVault.
  if (const auto keys = std::dynamic_pointer_cast<MacKeyVault>(vault_)) {
    try {
      co_await keys->setEnabled(enabled, std::move(id));
    } catch (const std::exception &) {
    }
    if (!guard) co_return;
  }
  co_await refreshAfterKeyChange();
}

QCoro::Task<void> MacRouterWorkspaceModel::revokeKey(ProviderID provider) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<DeviceVault> vault = vault_;
  if (!vault) co_return;
  try {
    // The removal is keyed by the provider's raw value. The provider is forgotten below whether or
    // not the removal succeeded.
    co_await vault->remove(std::string(rawValue(provider)));
  } catch (const std::exception &) {
  }
  if (!guard) co_return;
  forgetProvider(provider);
  co_await refreshAfterKeyChange();
}

void MacRouterWorkspaceModel::forgetProvider(ProviderID provider) {
  const std::string raw(rawValue(provider));
  std::set<std::string> added = addedSourceIDs_;
  added.erase(raw);
  setAddedSourceIDs(std::move(added));
  // A model chosen from this provider is cleared, since the provider no longer counts as added.
  if (modelChoice_ && modelChoice_->provider == raw) setModelChoice(std::nullopt);
}

QCoro::Task<void> MacRouterWorkspaceModel::refreshAfterKeyChange() {
  // The task is bound to a local before it is awaited, as elsewhere in this model.
  auto refreshing = refresh();
  co_await std::move(refreshing);
}

void MacRouterWorkspaceModel::setAddedSourceIDs(std::set<std::string> ids) {
  if (addedSourceIDs_ == ids) return;
  addedSourceIDs_ = std::move(ids);
  Q_EMIT addedSourceIDsChanged();
}

} // namespace corvane
