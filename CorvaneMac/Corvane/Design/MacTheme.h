#pragma once

// The application's colour tokens, each a light and a dark colour string of the design
// vocabulary, resolved for the current appearance. Every token property notifies together when
// the appearance turns, so bound colours update in place.

#include "Design/CVPrototype.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <string_view>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacAppearanceStore;

/// A theme token: the pair of colour strings it resolves from.
using MacThemeToken = CVPrototype::Pair;

namespace MacThemeTokens {
namespace P = CVPrototype;
inline constexpr MacThemeToken canvas = P::canvas;
inline constexpr MacThemeToken panel = P::panel;
inline constexpr MacThemeToken raised = P::raised;
inline constexpr MacThemeToken rule = P::hairline;
inline constexpr MacThemeToken ruleStrong = P::hairlineStrong;
inline constexpr MacThemeToken ink = P::ink;
inline constexpr MacThemeToken inkSoft = P::ink2;
inline constexpr MacThemeToken inkMuted = P::inkMuted;
inline constexpr MacThemeToken inkDim = P::inkDim;
inline constexpr MacThemeToken accent = P::accent;
inline constexpr MacThemeToken accentPressed = P::accentPressed;
/// Text on an accent fill (white); the vocabulary's accent ink is `link`.
inline constexpr MacThemeToken accentInk = P::onAccent;
inline constexpr MacThemeToken accentSoft = P::accentSoft;
inline constexpr MacThemeToken link = P::accentInk;
inline constexpr MacThemeToken plan = P::signal;
inline constexpr MacThemeToken planInk = P::signalInk;
inline constexpr MacThemeToken planSoft = P::signalSoft;
inline constexpr MacThemeToken free = P::amber;
inline constexpr MacThemeToken freeInk = P::amberInk;
inline constexpr MacThemeToken freeSoft = P::amberSoft;
inline constexpr MacThemeToken localInk = P::localInk;
inline constexpr MacThemeToken localSoft = P::localSoft;
inline constexpr MacThemeToken warning = P::amber;
inline constexpr MacThemeToken warningSoft = P::amberSoft;
inline constexpr MacThemeToken danger = P::danger;
inline constexpr MacThemeToken dangerSoft = P::dangerSoft;
inline constexpr MacThemeToken paper{P::paper, P::paper};
inline constexpr MacThemeToken paperInk{P::paperInk, P::paperInk};
inline constexpr MacThemeToken paperMuted{P::paperMuted, P::paperMuted};
inline constexpr MacThemeToken paperRule{P::paperRule, P::paperRule};
inline constexpr MacThemeToken paperSignal{P::paperSignal, P::paperSignal};
} // namespace MacThemeTokens

/// A colour string as a QColor: components are clamped to 0…1 here (a QColor cannot hold more);
/// unreadable text is opaque black.
QColor macColor(std::string_view text);

#define CORVANE_THEME_TOKEN(name)                                                                                  \
  QColor name() const { return resolve(MacThemeTokens::name); }

class MacTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged FINAL)
  /// Animations jump to their end; tests and the user's choice set it (Qt has no system setting).
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)
  Q_PROPERTY(QList<QColor> tankColors READ tankColors CONSTANT FINAL)
  Q_PROPERTY(QColor canvas READ canvas NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor panel READ panel NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor raised READ raised NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor rule READ rule NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor ruleStrong READ ruleStrong NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor ink READ ink NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor inkSoft READ inkSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor inkMuted READ inkMuted NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor inkDim READ inkDim NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor accent READ accent NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor accentPressed READ accentPressed NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor accentInk READ accentInk NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor link READ link NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor plan READ plan NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor planInk READ planInk NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor planSoft READ planSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor free READ free NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor freeInk READ freeInk NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor freeSoft READ freeSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor localInk READ localInk NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor localSoft READ localSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor warning READ warning NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor warningSoft READ warningSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor danger READ danger NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor dangerSoft READ dangerSoft NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor paper READ paper NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor paperInk READ paperInk NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor paperMuted READ paperMuted NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor paperRule READ paperRule NOTIFY darkChanged FINAL)
  Q_PROPERTY(QColor paperSignal READ paperSignal NOTIFY darkChanged FINAL)

public:
  /// Over `store` when given; without one the theme stays light.
  explicit MacTheme(MacAppearanceStore *store, QObject *parent = nullptr);

  /// Hands the composition root's store to the theme that `engine` will create.
  static void useStore(QQmlEngine &engine, MacAppearanceStore *store);
  static MacTheme *create(QQmlEngine *engine, QJSEngine *);

  bool dark() const;
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  QList<QColor> tankColors() const;

  /// A view's own token, resolved for `isDark` (pass `MacTheme.dark` so the binding follows it).
  Q_INVOKABLE QColor pick(const QString &light, const QString &dark, bool isDark) const;
  /// One fixed colour string.
  Q_INVOKABLE QColor fixed(const QString &text) const;
  /// A candy tone's background and ink ("c1" … "c6"; anything else reads as the first tone).
  Q_INVOKABLE QColor candyBackground(const QString &tone, bool isDark) const;
  Q_INVOKABLE QColor candyInk(const QString &tone, bool isDark) const;
  /// A theme token by its property name, resolved for `isDark` whatever the current appearance
  /// (a view that keeps one scheme passes a constant); an unknown name gives an invalid colour.
  Q_INVOKABLE QColor token(const QString &name, bool isDark) const;

  CORVANE_THEME_TOKEN(canvas)
  CORVANE_THEME_TOKEN(panel)
  CORVANE_THEME_TOKEN(raised)
  CORVANE_THEME_TOKEN(rule)
  CORVANE_THEME_TOKEN(ruleStrong)
  CORVANE_THEME_TOKEN(ink)
  CORVANE_THEME_TOKEN(inkSoft)
  CORVANE_THEME_TOKEN(inkMuted)
  CORVANE_THEME_TOKEN(inkDim)
  CORVANE_THEME_TOKEN(accent)
  CORVANE_THEME_TOKEN(accentPressed)
  CORVANE_THEME_TOKEN(accentInk)
  CORVANE_THEME_TOKEN(accentSoft)
  CORVANE_THEME_TOKEN(link)
  CORVANE_THEME_TOKEN(plan)
  CORVANE_THEME_TOKEN(planInk)
  CORVANE_THEME_TOKEN(planSoft)
  CORVANE_THEME_TOKEN(free)
  CORVANE_THEME_TOKEN(freeInk)
  CORVANE_THEME_TOKEN(freeSoft)
  CORVANE_THEME_TOKEN(localInk)
  CORVANE_THEME_TOKEN(localSoft)
  CORVANE_THEME_TOKEN(warning)
  CORVANE_THEME_TOKEN(warningSoft)
  CORVANE_THEME_TOKEN(danger)
  CORVANE_THEME_TOKEN(dangerSoft)
  CORVANE_THEME_TOKEN(paper)
  CORVANE_THEME_TOKEN(paperInk)
  CORVANE_THEME_TOKEN(paperMuted)
  CORVANE_THEME_TOKEN(paperRule)
  CORVANE_THEME_TOKEN(paperSignal)

Q_SIGNALS:
  void darkChanged();
  void reduceMotionChanged();

private:
  QColor resolve(const MacThemeToken &token) const { return macColor(dark() ? token.dark : token.light); }

  QPointer<MacAppearanceStore> store_;
  bool reduceMotion_ = false;
};

#undef CORVANE_THEME_TOKEN

} // namespace corvane
