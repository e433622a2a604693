#pragma once

// The hosts this application may talk to, fixed when it is built. Public providers default to their
// official API hosts; the maker's own hosts come from the build configuration and are empty (and
// therefore blocked) unless set. Every value can be replaced with a compile definition.

#include "Models/WireEnums.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace corvane::HostSettings {

/// The API host of a provider that has a base URL (lower case); empty for every other provider
/// and for a provider whose host the build left empty.
QString providerAPIHost(ProviderID provider);
/// The path of a provider's API base ("/v1", "/api/v1", ...); empty when it has no base URL.
QString providerBasePath(ProviderID provider);
/// https://<API host><base path>; absent when the provider has no base URL or no host.
std::optional<QUrl> providerBaseURL(ProviderID provider);

/// The second host of the "pollinations" service (its text endpoint).
QString pollinationsTextHost();
/// The model hub's main host and its short domain (subdomains of the short domain are allowed).
QString modelHubHost();
QString modelHubShortDomain();
/// The raw-file host of the code hosting service.
QString rawFilesHost();
/// The project domain of the sign-in provider (project hosts are one label below it).
QString signInProjectDomain();

/// The maker's edge proxy host; empty when not configured.
QString edgeHost();
/// The maker's gateway hosts: the web application (account API, signed documents) and the
/// consumer web site; only the configured ones.
std::vector<QString> gatewayHosts();

} // namespace corvane::HostSettings
