#pragma once

// An HTTP transport that moves a request refused for quota or payment (429, 402) on to the
// provider's next key. It asks the key vault which provider the request went to and which other
// keys of that provider are usable, cools the refused key for 60 seconds and sends the same
// request again with the next key, until an answer is not 429 or 402 or the keys run out. The
// caller sees one response; answers passed over are dropped unread, which stops their download.
// Every answer is also shown to the vault, which marks a key the provider refused outright (401,
// 403) and clears the mark when the provider accepts it again.

#include "Keys/MacKeyVault.h"
#include "Net/HTTPTransport.h"
#include "Platform/Clock.h"

#include <memory>
#include <optional>
#include <string>

namespace corvane {

class AccountFailoverTransport final : public HTTPTransport {
public:
  AccountFailoverTransport(std::shared_ptr<HTTPTransport> base, std::shared_ptr<MacKeyVault> vault,
                           std::shared_ptr<Clock> clock);

  /// The statuses that move a request to the next key: 429 and 402, nothing else.
  static bool isFailoverStatus(std::int64_t status) noexcept { return status == 429 || status == 402; }

  /// Sends through the base transport and retries as described above. Errors of the first send or
  /// of any retry are thrown unchanged (a retry's error replaces the refusal before it). Vault
  /// errors are dropped and the refusal returned. A cancelled `token` stops further retries: the
  /// last response received is returned.
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token = {}) override;

  /// The key a request carries: the first of the "Authorization" (without a leading "Bearer "),
  /// "x-api-key" and "x-goog-api-key" headers; absent without one.
  static std::optional<std::string> credential(const HTTPRequest &request);

  /// A copy of `request` carrying `newKey` in every credential header, each keeping its spelling:
  /// occurrences of `oldKey` are replaced where the header holds it; otherwise the header is set
  /// whole ("Bearer " and the key for "Authorization", the key alone for the others). An empty old
  /// key counts as none. No header is added.
  static HTTPRequest rewrite(const HTTPRequest &request, const std::optional<std::string> &oldKey,
                             const std::string &newKey);

private:
  std::shared_ptr<HTTPTransport> base_;
  std::shared_ptr<MacKeyVault> vault_;
  std::shared_ptr<Clock> clock_;
};

} // namespace corvane
