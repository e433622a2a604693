#include "Corvane/Design/MacDesignSetup.h"

#include "Corvane/Design/MacFocusScroll.h"
#include "Corvane/Design/MacFonts.h"
#include "Corvane/Design/MacKeyboard.h"
#include "Corvane/Design/MacLocalNetwork.h"
#include "Corvane/Design/MacSymbols.h"
#include "Corvane/Design/MacTheme.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QQmlEngine>
#include <QQuickStyle>

namespace corvane::MacDesign {

void prepareApplication() {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  const auto &fonts = MacFontRegistry::process();
  if (fonts.hasSans()) QGuiApplication::setFont(fonts.sans(13, 400));
  MacSymbols::family(); // registers the icon font
  // A steady text cursor: a blinking one redraws the window twice a second for as long as an
  // editor holds the focus, which is most of the time the window is open and nothing happens.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  // Whatever takes the keyboard focus is scrolled into view, in every window.
  MacFocusScroll::install();
  // Focus that the keyboard moves shows its mark, and Return presses the focused button.
  MacKeyboard::install();
}

void prepareEngine(QQmlEngine &engine, MacAppearanceStore *store) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  MacTheme::useStore(engine, store);
  engine.setNetworkAccessManagerFactory(&MacLocalNetworkFactory::instance());
}

} // namespace corvane::MacDesign
