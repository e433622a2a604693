#pragma once

// Stand-ins for the two outside parties of the OpenRouter sign-in: a browser that follows the
// authorization page's callback, and an exchange endpoint on 127.0.0.1 that hands out a key.

#include "ScriptedHttpServer.h"

#include "Auth/OpenRouterOAuth.h"
#include "Models/JSONCoding.h"
#include "Platform/UrlOpener.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

/// A browser stand-in: it reads the authorization address and, on the next loop turn, follows the
/// callback over ::1 (127.0.0.1 without IPv6) with the code it was given (or none).
class BrowserStub final : public UrlOpener {
public:
  explicit BrowserStub(std::optional<std::string> code) : code_(std::move(code)) {}

  bool open(const QUrl &url) override {
    opened = url;
    const QUrlQuery query(url);
    callback = QUrl(query.queryItemValue(QStringLiteral("callback_url"), QUrl::FullyDecoded));
    challenge = query.queryItemValue(QStringLiteral("code_challenge")).toStdString();
    if (follow) {
      QTimer::singleShot(0, [this] { visitCallback(); });
    }
    return true;
  }

  QUrl opened;
  QUrl callback;
  std::string challenge;
  bool follow = true;
  QByteArray page;

private:
  void visitCallback() {
    socket_ = std::make_unique<QTcpSocket>();
    QTcpSocket *socket = socket_.get();
    const QByteArray target = "/callback" + (code_ ? "?code=" + QByteArray::fromStdString(*code_) : QByteArray());
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, target] {
      socket->write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { page += socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError) {
      if (!triedIPv4_) {
        // No IPv6 loopback here: the listener is on 127.0.0.1 alone.
        triedIPv4_ = true;
        socket->abort();
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(callback.port()));
      }
    });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHostIPv6), static_cast<quint16>(callback.port()));
  }

  std::optional<std::string> code_;
  std::unique_ptr<QTcpSocket> socket_;
  bool triedIPv4_ = false;
};

/// An exchange endpoint that checks code, verifier and challenge before it hands out a key.
struct ExchangePeer {
  test::ScriptedHttpServer server;
  std::string expectedCode;
  std::string *challenge = nullptr;
  QByteArray answer = R"({"key":"  sk-or-test  "})";
  int checked = 0;

  ExchangePeer(std::string code, std::string &challengeSeen) : expectedCode(std::move(code)), challenge(&challengeSeen) {
    server.setHandler([this](std::shared_ptr<test::ScriptedHttpServer::Exchange> exchange) {
      const auto &body = exchange->request().body;
      const JSON json = parseJSON(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
      const std::string verifier = json.at("code_verifier").get<std::string>();
      const bool ok = json.at("code").get<std::string>() == expectedCode &&
                      json.at("code_challenge_method").get<std::string>() == "S256" &&
                      OpenRouterOAuth::challenge(verifier) == *challenge && exchange->request().target == "/api/v1/auth/keys";
      if (ok) ++checked;
      exchange->respond(ok ? 200 : 400, {{"Content-Type", "application/json"}}, ok ? answer : QByteArray("{}"));
    });
  }
};

} // namespace corvane::test
