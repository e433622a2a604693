#pragma once

// What every process that shows the design system's QML does once: the application and each
// GUI test.

class QQmlEngine;

namespace corvane {

class MacAppearanceStore;

namespace MacDesign {

/// After the QGuiApplication exists: the Basic style, the bundled families (the sans family
/// becomes the application font when it is available) and the icon font.
void prepareApplication();

/// The compiled-in import path and the appearance store that the theme singleton follows.
void prepareEngine(QQmlEngine &engine, MacAppearanceStore *store);

} // namespace MacDesign

} // namespace corvane
