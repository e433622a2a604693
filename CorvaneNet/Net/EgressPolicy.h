#pragma once

// The closed allow-list every outgoing request passes before a byte leaves the machine: the known
// providers' API hosts, two model-metadata hosts, the maker's own hosts with narrow path rules, and
// the two local model servers on 127.0.0.1. Everything else is refused.

#include "Models/WireEnums.h"
#include "Net/HTTPTransport.h"

#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <vector>

namespace corvane {

class EgressPolicy {
public:
  /// The host tables. `standard()` holds the build's hosts; tests build their own.
  struct Hosts {
    QString edgeHost;
    std::vector<QString> gatewayHosts;
    std::vector<QString> providerHosts;
    QString modelHubShortDomain;
    QString signInProjectDomain;

    /// The hosts of this build (HostSettings).
    static Hosts fromBuild();
  };

  /// The rules over one set of host tables. Immutable; safe to share between threads.
  class Rules {
  public:
    explicit Rules(const Hosts &hosts);

    bool allows(const QUrl &url, VaultMode vaultMode) const;
    bool allows(QStringView urlText, VaultMode vaultMode) const;
    bool allows(const HTTPRequest &request, VaultMode vaultMode) const;
    bool allowsProviderSignIn(const QUrl &url) const;
    bool allowsCustomEndpoint(const QUrl &url, const QUrl &base) const;

    bool isEdgeHost(const QString &host) const { return !edgeHost_.isEmpty() && host == edgeHost_; }
    bool isGatewayHost(const QString &host) const { return gatewayHosts_.contains(host); }

  private:
    struct Parts;
    bool allowsParts(const Parts &parts, VaultMode vaultMode) const;

    QString edgeHost_;
    QSet<QString> gatewayHosts_;
    QSet<QString> providerHosts_;
    QString hubSuffix_;        // "." + the model hub's short domain
    QString signInSuffix_;     // "." + the sign-in provider's project domain
  };

  /// The rules of this build, built once on first use.
  static const Rules &standard();

  /// May this URL be contacted.
  static bool allows(const QUrl &url, VaultMode vaultMode) { return standard().allows(url, vaultMode); }
  /// The same for a URL still in its written form; percent-escapes are judged as written (a parsed
  /// QUrl has already decoded escapes of unreserved characters).
  static bool allows(QStringView urlText, VaultMode vaultMode) { return standard().allows(urlText, vaultMode); }
  /// May this complete request be sent.
  static bool allows(const HTTPRequest &request, VaultMode vaultMode) { return standard().allows(request, vaultMode); }
  /// May this sign-in page be opened in the browser.
  static bool allowsProviderSignIn(const QUrl &url) { return standard().allowsProviderSignIn(url); }
  /// May `url` be contacted as part of the user's custom endpoint `base`.
  static bool allowsCustomEndpoint(const QUrl &url, const QUrl &base) {
    return standard().allowsCustomEndpoint(url, base);
  }
};

} // namespace corvane
