/*
 * Gives QML engines a network access manager that lets only qrc, file and data requests through to
 * Qt's own handling. Any other request has its address swapped for one whose scheme no handler
 * knows, so its reply fails. The manager does not follow a redirect by itself.
 */
#include "Corvane/Design/MacLocalNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace corvane {

namespace {

class LocalOnlyAccessManager final : public QNetworkAccessManager {
public:
  using QNetworkAccessManager::QNetworkAccessManager;

protected:
  QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override {
    const QString scheme = request.url().scheme();
    if (scheme == u"qrc" || scheme == u"file" || scheme == u"data") {
      return QNetworkAccessManager::createRequest(operation, request, data);
    }
    // A scheme no handler knows: the reply fails at once with ProtocolUnknownError.
    QNetworkRequest refused(request);
    // The request's other settings are kept; only the address is replaced, so the failure is
    // reported through the usual reply.
    refused.setUrl(QUrl(QStringLiteral("refused:remote")));
    return QNetworkAccessManager::createRequest(operation, refused, data);
  }
};

} // namespace

QNetworkAccessManager *MacLocalNetworkFactory::create(QObject *parent) {
  auto *manager = new LocalOnlyAccessManager(parent);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return manager;
}

// A function-local static: every call returns the same factory, made on the first call.
MacLocalNetworkFactory &MacLocalNetworkFactory::instance() {
  static MacLocalNetworkFactory factory;
  return factory;
}

} // namespace corvane
