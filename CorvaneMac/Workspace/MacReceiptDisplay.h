#pragma once

// A ledger receipt prepared for the router's screens: identifiers, the provider and model as the
// user may see them, the pool, privacy, money as numbers, latency, token counts, the failover
// trace as ready-made rows and whether the signature checked out. Made once per receipt and never
// updated afterwards. A plain value, safe on any thread; QML reads it as a gadget.

#include "Models/Receipt.h"
#include "Platform/QtText.h"
#include "Workspace/MacReceiptFilter.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace corvane {

/// One attempt of a receipt's failover trace, as shown.
struct MacReceiptTraceRow {
  Q_GADGET
  Q_PROPERTY(qint64 id MEMBER id CONSTANT)
  Q_PROPERTY(QString provider MEMBER provider CONSTANT)
  Q_PROPERTY(QString outcome MEMBER outcome CONSTANT)
  Q_PROPERTY(bool ok MEMBER ok CONSTANT)

public:
  /// The attempt's sequence number.
  qint64 id = 0;
  /// The provider's title as shown to the user.
  QString provider;
  /// The outcome label ("OK 200", "retry 429", "skipped · cooldown", ...).
  QString outcome;
  bool ok = false;

  bool operator==(const MacReceiptTraceRow &) const = default;
};

struct MacReceiptDisplay {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString shortID MEMBER shortID CONSTANT)
  Q_PROPERTY(QString createdAt MEMBER createdAt CONSTANT)
  Q_PROPERTY(QString providerTitle MEMBER providerTitle CONSTANT)
  Q_PROPERTY(QString modelUsed MEMBER modelUsed CONSTANT)
  Q_PROPERTY(QString poolLabel MEMBER poolLabel CONSTANT)
  Q_PROPERTY(bool isPrivate MEMBER isPrivate CONSTANT)
  Q_PROPERTY(double costUSD MEMBER costUSD CONSTANT)
  Q_PROPERTY(double savedUSD MEMBER savedUSD CONSTANT)
  Q_PROPERTY(qint64 latencyMS MEMBER latencyMS CONSTANT)
  Q_PROPERTY(QVariant inputTokens READ inputTokensValue CONSTANT)
  Q_PROPERTY(QVariant outputTokens READ outputTokensValue CONSTANT)
  Q_PROPERTY(QVariantList trace READ traceValues CONSTANT)
  Q_PROPERTY(bool isVerified MEMBER isVerified CONSTANT)
  Q_PROPERTY(bool isFree MEMBER isFree CONSTANT)
  Q_PROPERTY(QString kindLabel MEMBER kindLabel CONSTANT)
  Q_PROPERTY(QString poolSource READ poolSourceText CONSTANT)
  Q_PROPERTY(bool succeeded MEMBER succeeded CONSTANT)
  Q_PROPERTY(bool failedOver MEMBER failedOver CONSTANT)
  Q_PROPERTY(QString sourceKind READ sourceKindText CONSTANT)
  Q_PROPERTY(QString chipPoolTitle READ chipPoolTitle CONSTANT)
  Q_PROPERTY(QString chipText READ chipText CONSTANT)
  Q_PROPERTY(QString chipCostText READ chipCostText CONSTANT)
  Q_PROPERTY(bool chipFree READ chipFree CONSTANT)
  Q_PROPERTY(QString privacyRowText READ privacyRowText CONSTANT)
  Q_PROPERTY(QString tokensText READ tokensText CONSTANT)
  Q_PROPERTY(QString routeColumnText READ routeColumnText CONSTANT)
  Q_PROPERTY(bool promptSent MEMBER promptSent CONSTANT)
  Q_PROPERTY(bool answered MEMBER answered CONSTANT)
  Q_PROPERTY(bool badgePrivate READ badgePrivate CONSTANT)
  Q_PROPERTY(QString cardPoolText READ cardPoolText CONSTANT)
  Q_PROPERTY(QString cardPrivacyText READ cardPrivacyText CONSTANT)
  Q_PROPERTY(QString costText READ costText CONSTANT)
  Q_PROPERTY(QString savedColumnText READ savedColumnText CONSTANT)

public:
  /// One attempt of the failover trace.
  using TraceRow = MacReceiptTraceRow;

  MacReceiptDisplay() = default;
  /// The display record of `receipt`; `verified` says whether its signature checked out.
  MacReceiptDisplay(const ReceiptV2 &receipt, bool verified);

  QString id;
  /// The last four characters of the id, upper-cased.
  QString shortID;
  /// As stored (ISO 8601 UTC text).
  QString createdAt;
  QString providerTitle;
  QString modelUsed;
  QString poolLabel;
  bool isPrivate = false;
  double costUSD = 0;
  double savedUSD = 0;
  qint64 latencyMS = 0;
  std::optional<std::int64_t> inputTokens;
  std::optional<std::int64_t> outputTokens;
  QList<TraceRow> trace;
  bool isVerified = false;
  bool isFree = false;
  QString kindLabel;
  std::optional<PoolSource> poolSource;
  bool succeeded = false;
  bool failedOver = false;
  ReceiptSourceKind sourceKind = ReceiptSourceKind::freeCloud;
  /// Some attempt sent the prompt out (`ReceiptV2::promptSent`), whether or not a model then
  /// answered: where it went (pool, privacy, cost source) is shown. One sent nowhere (every
  /// candidate skipped, none at all) is shown as having reached no model. A record made by hand is
  /// taken to have been sent.
  bool promptSent = true;
  /// A model answered the request (`ReceiptV2::answered`): only then are a cost and a saving shown.
  /// A request refused, rate-limited, failed or stopped before its first byte was charged nothing.
  /// A record made by hand is taken to have been answered.
  bool answered = true;

  bool operator==(const MacReceiptDisplay &) const = default;

  /// The receipt card's lines for a request sent nowhere.
  static constexpr const char *noModelReachedText = "None: no model was reached";
  /// What the receipt chip and the receipts table's route column say instead of a pool then.
  static constexpr const char *noModelReachedTitle = "No model reached";

  QVariant inputTokensValue() const { return inputTokens ? QVariant::fromValue<qint64>(*inputTokens) : QVariant(); }
  QVariant outputTokensValue() const {
    return outputTokens ? QVariant::fromValue<qint64>(*outputTokens) : QVariant();
  }
  QVariantList traceValues() const {
    QVariantList rows;
    rows.reserve(trace.size());
    for (const auto &row : trace) rows.append(QVariant::fromValue(row));
    return rows;
  }
  /// The pool's wire text ("free_cloud", ...), empty when the receipt names no pool.
  QString poolSourceText() const { return poolSource ? qtText(rawValue(*poolSource)) : QString(); }
  /// The pool as a receipt chip names it ("Groq Free", "OpenAI Direct", "Corvane Free", ...), or
  /// `noModelReachedTitle` when the prompt was sent nowhere (the stored receipt may still name a
  /// pool then).
  QString chipPoolTitle() const;
  /// "● <pool title> · <latency>ms · $<cost, four decimals>", numbers never in the user's locale;
  /// without the cost when no model answered.
  QString chipText() const;
  /// The chip's cost ("$0.0012"); empty when no model answered, which cost nothing.
  QString chipCostText() const;
  /// Whether the chip takes the free colours: a free receipt that a model answered. One that none
  /// answered is drawn neutral, whatever its stored pool.
  bool chipFree() const { return isFree && answered; }
  /// Whether the card's badge says "PRIVATE": the stored privacy of a prompt that was sent, and
  /// always for one sent nowhere, which left nothing anywhere.
  bool badgePrivate() const { return isPrivate || !promptSent; }
  /// Where the prompt went: on-device, the user's own key, or the free pool.
  QString privacyRowText() const;
  /// "<total> (<in> in · <out> out)", or "unknown" when either count is missing.
  QString tokensText() const;
  /// The receipts table's route column: the model and, unless it repeats it, the pool title;
  /// `noModelReachedTitle` alone when the prompt was sent nowhere.
  QString routeColumnText() const;
  /// Whether the receipts screen lists this receipt under `filter`: every receipt under "all",
  /// under a cost source one whose prompt was sent there, answered or not; one sent nowhere drew
  /// on no source, whatever the stored receipt names.
  bool passes(MacReceiptFilter filter) const {
    return filter == MacReceiptFilter::all || (promptSent && corvane::passes(filter, sourceKind));
  }
  /// The receipt card's pool line: `poolLabel`, or `noModelReachedText` when the prompt was sent
  /// nowhere (the stored receipt names the free pool by default then, though nothing was drawn
  /// from it).
  QString cardPoolText() const;
  /// The receipt card's privacy line: `privacyRowText`, or `noModelReachedText` likewise.
  QString cardPrivacyText() const;
  /// The exact cost with four decimals ("$0.0012"), as the receipt card and the receipts table's
  /// cost column show it; an em dash when no model answered, since nothing was charged.
  QString costText() const;
  /// The receipts table's saved column: the saving with four decimals when a model answered and
  /// it is above 0, else an em dash.
  QString savedColumnText() const;

  /// "plan", "byok", "freeCloud" or "local".
  QString sourceKindText() const {
    const auto raw = rawValue(sourceKind);
    return qtText(raw);
  }
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::MacReceiptDisplay)
Q_DECLARE_METATYPE(corvane::MacReceiptTraceRow)
