#include "Corvane/Design/MacTheme.h"

#include "Design/CVCandy.h"
#include "Corvane/Design/MacAppearance.h"

#include <QHash>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace corvane {

namespace {

constexpr const char *storeProperty = "_corvane_appearance_store";

double unit(double component) { return std::isnan(component) ? 0 : std::clamp(component, 0.0, 1.0); }

CVCandyTone toneOrFirst(const QString &raw) {
  return fromRawValue<CVCandyTone>(raw.toStdString()).value_or(CVCandyTone::blueberry);
}

} // namespace

QColor macColor(std::string_view text) {
  const auto c = CVPrototype::rgba(text);
  return QColor::fromRgbF(static_cast<float>(unit(c.red)), static_cast<float>(unit(c.green)),
                          static_cast<float>(unit(c.blue)), static_cast<float>(unit(c.alpha)));
}

MacTheme::MacTheme(MacAppearanceStore *store, QObject *parent) : QObject(parent), store_(store) {
  if (store) connect(store, &MacAppearanceStore::darkChanged, this, &MacTheme::darkChanged);
}

void MacTheme::useStore(QQmlEngine &engine, MacAppearanceStore *store) {
  engine.setProperty(storeProperty, QVariant::fromValue(store));
}

MacTheme *MacTheme::create(QQmlEngine *engine, QJSEngine *) {
  auto *store = engine ? engine->property(storeProperty).value<MacAppearanceStore *>() : nullptr;
  return new MacTheme(store);
}

bool MacTheme::dark() const { return store_ && store_->dark(); }

void MacTheme::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  Q_EMIT reduceMotionChanged();
}

QList<QColor> MacTheme::tankColors() const {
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

QColor MacTheme::light(const QString &token) const {
  static const QHash<QString, MacThemeToken> tokens = [] {
    QHash<QString, MacThemeToken> table;
    for (const auto &[name, value] : std::initializer_list<std::pair<const char *, MacThemeToken>>{
    {"canvas", MacThemeTokens::canvas},
    {"panel", MacThemeTokens::panel},
    {"raised", MacThemeTokens::raised},
    {"rule", MacThemeTokens::rule},
    {"ruleStrong", MacThemeTokens::ruleStrong},
    {"ink", MacThemeTokens::ink},
    {"inkSoft", MacThemeTokens::inkSoft},
    {"inkMuted", MacThemeTokens::inkMuted},
    {"inkDim", MacThemeTokens::inkDim},
    {"accent", MacThemeTokens::accent},
    {"accentPressed", MacThemeTokens::accentPressed},
    {"accentInk", MacThemeTokens::accentInk},
    {"accentSoft", MacThemeTokens::accentSoft},
    {"link", MacThemeTokens::link},
    {"plan", MacThemeTokens::plan},
    {"planInk", MacThemeTokens::planInk},
    {"planSoft", MacThemeTokens::planSoft},
    {"free", MacThemeTokens::free},
    {"freeInk", MacThemeTokens::freeInk},
    {"freeSoft", MacThemeTokens::freeSoft},
    {"localInk", MacThemeTokens::localInk},
    {"localSoft", MacThemeTokens::localSoft},
    {"warning", MacThemeTokens::warning},
    {"warningSoft", MacThemeTokens::warningSoft},
    {"danger", MacThemeTokens::danger},
    {"dangerSoft", MacThemeTokens::dangerSoft},
    {"paper", MacThemeTokens::paper},
    {"paperInk", MacThemeTokens::paperInk},
    {"paperMuted", MacThemeTokens::paperMuted},
    {"paperRule", MacThemeTokens::paperRule},
    {"paperSignal", MacThemeTokens::paperSignal},
         })
      table.insert(QString::fromLatin1(name), value);
    return table;
  }();
  const auto found = tokens.constFind(token);
  return found == tokens.cend() ? QColor(Qt::black) : macColor(found->light);
}

QColor MacTheme::candyInk(const QString &tone, bool isDark) const {
  return macColor(CVCandyTokens::palette(toneOrFirst(tone), isDark).ink);
}

} // namespace corvane
