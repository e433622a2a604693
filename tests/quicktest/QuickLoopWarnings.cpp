#include "QuickLoopWarnings.h"

#include "LoopWarnings.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QTest>

namespace corvane::test {

void failQuickTestsOnLoops(QQmlEngine *engine) {
  QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &warnings) {
    for (const QQmlError &warning : warnings) {
      const QString text = warning.toString();
      if (!isLoopWarning(text)) continue;
      const QByteArray failure = "Qt Quick reported a loop: " + text.toUtf8();
      QTest::qFail(failure.constData(), __FILE__, __LINE__);
    }
  });
}

} // namespace corvane::test
