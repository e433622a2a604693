#pragma once

// What every process that shows the design system's QML does once: the application and each
// GUI test.

class QQmlEngine;

namespace corvane {

class MacAppearanceStore;

namespace MacDesign {

/// After the QGuiApplication exists: the Basic style, the bundled families (the sans family
/// becomes the application font when it is available), the icon font and a text cursor that does
/// not blink; what takes the keyboard focus is scrolled into view; the keyboard rules of every
/// window (MacKeyboard).
void prepareApplication();

/// The compiled-in import path, the appearance store that the theme singleton follows, and network
/// access limited to local resources (nothing a view shows is fetched from elsewhere).
void prepareEngine(QQmlEngine &engine, MacAppearanceStore *store);

} // namespace MacDesign

} // namespace corvane
