/*
 * Turns the design vocabulary's colour strings into QColors for QML and chooses each token's light
 * or dark string from the appearance store's dark flag. The QML engine builds the singleton
 * through create, which reads the store that useStore left on the engine as a dynamic property, so
 * useStore has to run before the engine first creates the theme. The token properties, the by-name
 * token lookup and the candy helpers all resolve through macColor, which clamps each component
 * into 0…1. Without a store the theme reports light and never emits darkChanged.
 */
#include "Corvane/Design/MacTheme.h"

#include "Design/CVCandy.h"
#include "Corvane/Design/MacAppearance.h"

#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {

namespace {

// The key of the dynamic property that carries the store from useStore to create; both must read
// and write this one name.
constexpr const char *storeProperty = "_corvane_appearance_store";

// NaN would pass through std::clamp unchanged, so it is mapped to 0 first; for example 1.2 becomes
// 1 and -0.1 becomes 0.
double unit(double component) { return std::isnan(component) ? 0 : std::clamp(component, 0.0, 1.0); }

CVCandyTone toneOrFirst(const QString &raw) {
  // A tone text the parser rejects falls back to blueberry, so an unknown tone still resolves to a
  // valid palette.
  return fromRawValue<CVCandyTone>(raw.toStdString()).value_or(CVCandyTone::blueberry);
}

} // namespace

QColor macColor(std::string_view text) {
  const auto c = CVPrototype::rgba(text);
  return QColor::fromRgbF(static_cast<float>(unit(c.red)), static_cast<float>(unit(c.green)),
                          static_cast<float>(unit(c.blue)), static_cast<float>(unit(c.alpha)));
}

// Forwards the store's darkChanged as this object's own signal, which is the NOTIFY of dark and of
// every token property, so one appearance switch re-reads all bound colours.
MacTheme::MacTheme(MacAppearanceStore *store, QObject *parent) : QObject(parent), store_(store) {
  if (store) connect(store, &MacAppearanceStore::darkChanged, this, &MacTheme::darkChanged);
}

void MacTheme::useStore(QQmlEngine &engine, MacAppearanceStore *store) {
  // Only the pointer is stored, wrapped in a QVariant; the engine does not take ownership of the
  // store.
  engine.setProperty(storeProperty, QVariant::fromValue(store));
}

MacTheme *MacTheme::create(QQmlEngine *engine, QJSEngine *) {
  // A null engine, or an engine on which useStore was never called, gives a theme with no store.
  auto *store = engine ? engine->property(storeProperty).value<MacAppearanceStore *>() : nullptr;
  return new MacTheme(store);
}

// store_ is a QPointer, so a store that has been destroyed reads as light instead of dangling.
bool MacTheme::dark() const { return store_ && store_->dark(); }

void MacTheme::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  Q_EMIT reduceMotionChanged();
}

QList<QColor> MacTheme::tankColors() const {
  // Four fixed tokens that do not depend on the appearance, matching the CONSTANT property.
  return {macColor(CVCandyTokens::tank1), macColor(CVCandyTokens::tank2), macColor(CVCandyTokens::tank3),
          macColor(CVCandyTokens::tank4)};
}

QColor MacTheme::pick(const QString &light, const QString &dark, bool isDark) const {
  return macColor((isDark ? dark : light).toStdString());
}

QColor MacTheme::fixed(const QString &text) const { return macColor(text.toStdString()); }

QColor MacTheme::candyBackground(const QString &tone, bool isDark) const {
  return macColor(CVCandyTokens::palette(toneOrFirst(tone), isDark).background);
}

QColor MacTheme::candyInk(const QString &tone, bool isDark) const {
  return macColor(CVCandyTokens::palette(toneOrFirst(tone), isDark).ink);
}

QColor MacTheme::token(const QString &name, bool isDark) const {
  // The names match the token property names, so QML can resolve any token for a chosen scheme,
  // not only the current one.
  static constexpr std::pair<std::u16string_view, MacThemeToken> tokens[] = {
      {u"canvas", MacThemeTokens::canvas},
      {u"panel", MacThemeTokens::panel},
      {u"raised", MacThemeTokens::raised},
      {u"rule", MacThemeTokens::rule},
      {u"ruleStrong", MacThemeTokens::ruleStrong},
      {u"ink", MacThemeTokens::ink},
      {u"inkSoft", MacThemeTokens::inkSoft},
      {u"inkMuted", MacThemeTokens::inkMuted},
      {u"inkDim", MacThemeTokens::inkDim},
      {u"accent", MacThemeTokens::accent},
      {u"accentPressed", MacThemeTokens::accentPressed},
      {u"accentInk", MacThemeTokens::accentInk},
      {u"accentSoft", MacThemeTokens::accentSoft},
      {u"link", MacThemeTokens::link},
      {u"plan", MacThemeTokens::plan},
      {u"planInk", MacThemeTokens::planInk},
      {u"planSoft", MacThemeTokens::planSoft},
      {u"free", MacThemeTokens::free},
      {u"freeInk", MacThemeTokens::freeInk},
      {u"freeSoft", MacThemeTokens::freeSoft},
      {u"localInk", MacThemeTokens::localInk},
      {u"localSoft", MacThemeTokens::localSoft},
      {u"warning", MacThemeTokens::warning},
      {u"warningSoft", MacThemeTokens::warningSoft},
      {u"danger", MacThemeTokens::danger},
      {u"dangerSoft", MacThemeTokens::dangerSoft},
      {u"paper", MacThemeTokens::paper},
      {u"paperInk", MacThemeTokens::paperInk},
      {u"paperMuted", MacThemeTokens::paperMuted},
      {u"paperRule", MacThemeTokens::paperRule},
      {u"paperSignal", MacThemeTokens::paperSignal},
  };
  const auto found = std::find_if(std::begin(tokens), std::end(tokens),
                                  [&](const auto &entry) { return QStringView(entry.first) == name; });
  // An unknown name returns a default-constructed, invalid QColor rather than a fallback colour.
  if (found == std::end(tokens)) return {};
  return macColor(isDark ? found->second.dark : found->second.light);
}

} // namespace corvane
