#include "FakeOllamaServer.h"

#include "Models/JSONCoding.h"

namespace corvane::test {

FakeOllamaServer::FakeOllamaServer(std::vector<std::string> models, quint16 port)
    : server_(port), models_(std::move(models)) {
  setReply({"Hello", " there"});
  server_.setHandler([this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) { handle(exchange); });
}

QUrl FakeOllamaServer::baseURL() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.port()));
}

void FakeOllamaServer::setReply(const std::vector<std::string> &pieces) {
  lines_.clear();
  for (const auto &piece : pieces) lines_.push_back(contentLine(piece));
  lines_.push_back(contentLine("", true));
}

QByteArray FakeOllamaServer::contentLine(std::string_view text, bool done) {
  JSON line = JSON::object();
  line["model"] = "llama3.2";
  line["created_at"] = "2026-01-01T00:00:00Z";
  line["message"] = JSON::object({{"role", "assistant"}, {"content", std::string(text)}});
  line["done"] = done;
  return QByteArray::fromStdString(dumpJSON(line));
}

QByteArray FakeOllamaServer::tagsBody(const std::vector<std::string> &models) {
  JSON list = JSON::array();
  for (const auto &name : models) list.push_back(JSON::object({{"name", name}, {"size", 2019393189}}));
  return QByteArray::fromStdString(dumpJSON(JSON::object({{"models", std::move(list)}})));
}

std::vector<RecordedRequest> FakeOllamaServer::chatRequests() const {
  std::vector<RecordedRequest> chats;
  for (const auto &request : server_.requests()) {
    if (request.target == "/api/chat") chats.push_back(request);
  }
  return chats;
}

int FakeOllamaServer::tagsRequestCount() const {
  int count = 0;
  for (const auto &request : server_.requests()) count += request.target == "/api/tags" ? 1 : 0;
  return count;
}

void FakeOllamaServer::handle(const std::shared_ptr<ScriptedHttpServer::Exchange> &exchange) {
  const RecordedRequest &request = exchange->request();
  if (request.method == "GET" && request.target == "/api/tags") {
    exchange->respond(200, {{"Content-Type", "application/json"}}, tagsBody(models_));
    return;
  }
  if (request.method == "POST" && request.target == "/api/chat") {
    if (chatHandler_) {
      chatHandler_(exchange);
      return;
    }
    if (failure_) {
      exchange->respond(failure_->status, {{"Content-Type", "application/json"}}, failure_->body);
      return;
    }
    exchange->sendHead(200, {{"Content-Type", "application/x-ndjson"}});
    for (const auto &line : lines_) exchange->sendChunk(line + '\n');
    exchange->endChunks();
    return;
  }
  exchange->respond(404, {{"Content-Type", "text/plain"}}, "404 page not found");
}

} // namespace corvane::test
