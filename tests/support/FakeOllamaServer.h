#pragma once

// A fake Ollama server on 127.0.0.1 (by default on Ollama's port 11434, so tests that use it need
// the loopback-port resource lock): "api/tags" lists its models, "api/chat" answers with scripted
// newline-delimited JSON lines, each flushed as its own chunk. Built on ScriptedHttpServer, whose
// records of requests and connections stay reachable.

#include "ScriptedHttpServer.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

class FakeOllamaServer {
public:
  static constexpr quint16 defaultPort = 11434;

  explicit FakeOllamaServer(std::vector<std::string> models = {"llama3.2"}, quint16 port = defaultPort);

  bool isListening() const { return server_.isListening(); }
  /// http://127.0.0.1:<port>
  QUrl baseURL() const;

  /// The names "api/tags" lists.
  void setModels(std::vector<std::string> models) { models_ = std::move(models); }
  /// Every chat answers with one line per piece, then a line with "done" true.
  void setReply(const std::vector<std::string> &pieces);
  /// Every chat answers with these lines (a line feed is added after each).
  void setReplyLines(std::vector<QByteArray> lines) { lines_ = std::move(lines); }
  /// Every chat answers with this status and body instead.
  void setChatFailure(int status, QByteArray body = {}) { failure_ = Failure{status, std::move(body)}; }
  /// Takes over the chat endpoint entirely.
  void setChatHandler(ScriptedHttpServer::Handler handler) { chatHandler_ = std::move(handler); }

  /// One reply object: {"model":..., "message":{"role":"assistant","content":text}, "done":done}.
  static QByteArray contentLine(std::string_view text, bool done = false);
  /// The "api/tags" body listing `models`.
  static QByteArray tagsBody(const std::vector<std::string> &models);

  /// The requests made to "api/chat", in order.
  std::vector<RecordedRequest> chatRequests() const;
  int tagsRequestCount() const;
  ScriptedHttpServer &server() { return server_; }

private:
  struct Failure {
    int status;
    QByteArray body;
  };
  void handle(const std::shared_ptr<ScriptedHttpServer::Exchange> &exchange);

  ScriptedHttpServer server_;
  std::vector<std::string> models_;
  std::vector<QByteArray> lines_;
  std::optional<Failure> failure_;
  ScriptedHttpServer::Handler chatHandler_;
};

} // namespace corvane::test
