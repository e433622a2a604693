#pragma once

// Network access for the QML engine that reaches only what ships with the application: compiled-in
// resources, local files and data addresses. Anything else (an image address in a reply, a
// stylesheet, a remote component) fails as an unknown protocol without a connection being made.

#include <QQmlNetworkAccessManagerFactory>

namespace corvane {

class MacLocalNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
  QNetworkAccessManager *create(QObject *parent) override;

  /// The process's one factory; engines keep a pointer to it.
  static MacLocalNetworkFactory &instance();
};

} // namespace corvane
