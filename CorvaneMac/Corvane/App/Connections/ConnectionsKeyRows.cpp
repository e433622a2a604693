/*
 * Builds the rows of the connections screen's key list and the free pool's figures from the
 * workspace and the catalog, and serves those rows to the view by role. `rows` walks the catalog's
 * key-tier sources in order and turns each into one of three forms: an added preset, which is
 * flagged when a stored custom key for its base URL is refused; an added provider key, which gets
 * a markup description and, when unpaid, an allowance from the pool segment named after the
 * provider; or an add row. `freePool` reads the shared pool first, then the segment named for the
 * free pool, then the workspace's own free count. `setRows` hands a fresh list to `reconcile`,
 * keyed by source id.
 */
#include "ConnectionsKeyRows.h"

#include "Bots/MacBot.h"
#include "Bots/MacVendorMask.h"
#include "Platform/QtText.h"

#include <algorithm>
#include <limits>

namespace corvane {

namespace {

/// The display name of the shared pool's segment.
constexpr std::string_view freePoolName = "Corvane Free";

/// The segment named `name` with the most left (the first of equals), among those whose limit is
/// at least `minimumLimit`. A pool counts per model: one model's counter must not stand for the
/// pool when another model of it has more left.
const MacPoolSegment *segmentNamed(const std::vector<MacPoolSegment> &segments, std::string_view name,
                                   std::int64_t minimumLimit = std::numeric_limits<std::int64_t>::min()) {
  const MacPoolSegment *best = nullptr;
  for (const auto &segment : segments) {
    if (segment.name != name || segment.limit < minimumLimit) continue;
    // The strict comparison keeps the first of equal segments: with two segments of this name
    // having 5 and 9 left, the one with 9 is returned.
    if (!best || segment.remaining > best->remaining) best = &segment;
  }
  return best;
}

/// The first catalog row of any tier that connects `provider`.
const DiscoverSource *catalogSource(ProviderID provider) {
  using Kind = DiscoverSource::Action::Kind;
  for (const auto &source : DiscoverCatalog::all()) {
    const auto &action = source.action;
    if (action.kind == Kind::addKey && action.provider == provider) return &source;
    // A custom provider matches the first preset or custom-endpoint row, whatever that row's
    // provider field holds.
    if ((action.kind == Kind::addPreset || action.kind == Kind::addCustomEndpoint) && provider == ProviderID::custom)
      return &source;
  }
  return nullptr;
}

ConnectionsKeyRow addOrPresetRow(const DiscoverSource &source, ConnectionsKeyRow::Form form) {
  ConnectionsKeyRow row;
  row.form = form;
  row.title = QString::fromStdString(source.name);
  row.monogram = QString::fromStdString(source.initials());
  row.tone = qtText(rawValue(source.candyTone()));
  // The description is chosen in this order: a preset, then a source with a daily free allowance,
  // then a source flagged china, else the catalog blurb.
  if (form == ConnectionsKeyRow::Form::preset) {
    row.description = QStringLiteral("Your own key · added as a custom endpoint");
  } else if (source.dailyFree) {
    row.description = QStringLiteral("Free daily allowance");
  } else if (source.china) {
    row.description = QStringLiteral("Your own key");
  } else {
    row.description = QString::fromStdString(source.blurb);
  }
  return row;
}

ConnectionsKeyRow providerRow(const MacRouterWorkspaceModel &workspace, ProviderID provider, const QLocale &locale) {
  ConnectionsKeyRow row;
  row.form = ConnectionsKeyRow::Form::provider;
  const std::string_view title = MacVendorMask::providerTitle(provider);
  row.title = qtText(title);
  row.monogram = QString::fromStdString(MacBot::bot(provider).monogram());
  row.tone = qtText(rawValue(CVCandyTokens::tone(provider)));
  const bool paid = MacRouterWorkspaceModel::paidProviders().count(provider) > 0;
  const DiscoverSource *source = catalogSource(provider);
  row.description = ConnectionsKeys::providerDescription(paid, source ? source->dailyFree : std::nullopt, locale);
  // A minimum limit of 1 skips segments with no limit, so the division below never has a zero
  // divisor.
  const MacPoolSegment *segment = segmentNamed(workspace.poolSegments(), title, 1);
  // A paid provider shows no allowance even when a segment carries its name.
  if (!paid && segment) {
    row.hasAllowance = true;
    row.allowanceFraction = double(segment->remaining) / double(segment->limit);
    row.allowanceText = ConnectionsKeys::leftText(segment->remaining, segment->limit, locale);
    // 20 left of 300 gives a fraction of about 0.067, so the row is marked near its limit.
    row.nearLimit = row.allowanceFraction < 0.1;
  }
  return row;
}

} // namespace

namespace ConnectionsKeys {

QString leftText(qint64 remaining, qint64 limit, const QLocale &locale) {
  // 40 left of 300 reads "40/300 left", with the numbers formatted by `locale`.
  return locale.toString(remaining) + QLatin1Char('/') + locale.toString(limit) + QStringLiteral(" left");
}

QString providerDescription(bool isPaid, std::optional<int> dailyFree, const QLocale &locale) {
  if (isPaid) return QStringLiteral("Direct key · $0.0000 markup");
  if (!dailyFree) return QStringLiteral("Your own key · $0 markup");
  // A daily allowance of 100 reads "+100 free/day · $0 markup".
  return QLatin1Char('+') + locale.toString(*dailyFree) + QStringLiteral(" free/day · $0 markup");
}

std::vector<ConnectionsKeyRow> rows(const MacRouterWorkspaceModel &workspace, const QLocale &locale) {
  using Kind = DiscoverSource::Action::Kind;
  std::vector<ConnectionsKeyRow> main;
  std::vector<ConnectionsKeyRow> china;
  for (const auto &source : DiscoverCatalog::sources(DiscoverTier::keys)) {
    ConnectionsKeyRow row;
    const auto &action = source.action;
    // A preset only takes the preset form once it is added; it counts as refused when any refusal
    // is for a custom account with the same base URL.
    if (action.kind == Kind::addPreset && workspace.isAdded(source)) {
      row = addOrPresetRow(source, ConnectionsKeyRow::Form::preset);
      const auto refused = workspace.refusedKeys();
      row.refused = std::any_of(refused.begin(), refused.end(), [&action](const MacKeyRefusal &refusal) {
        return refusal.account.provider == ProviderID::custom && refusal.account.baseURL == action.baseURL;
      });
    } else if (action.kind == Kind::addKey && action.provider && *action.provider != ProviderID::custom &&
               workspace.isAdded(source)) {
      row = providerRow(workspace, *action.provider, locale);
    } else {
      row = addOrPresetRow(source, ConnectionsKeyRow::Form::add);
    }
    row.sourceID = source.id;
    row.china = source.china;
    // The provider is only set for key sources that name one; other rows keep the default.
    if (action.kind == Kind::addKey && action.provider) row.provider = *action.provider;
    (source.china ? china : main).push_back(std::move(row));
  }
  // China sources follow all the others, and each group keeps the catalog's order.
  main.insert(main.end(), std::make_move_iterator(china.begin()), std::make_move_iterator(china.end()));
  return main;
}

FreePoolFigures freePool(const MacRouterWorkspaceModel &workspace, const QLocale &locale) {
  FreePoolFigures figures;
  // Only used when neither a shared pool nor a free-pool segment exists.
  qint64 limit = 300;
  // The pool's own counter, never a sum with the free tiers of keys: a pool of 0 reads 0/1 left.
  if (const auto &shared = workspace.sharedPool()) {
    figures.remaining = shared->remaining;
    limit = shared->limit;
  } else if (const MacPoolSegment *segment = segmentNamed(workspace.poolSegments(), freePoolName)) {
    figures.remaining = segment->remaining;
    limit = segment->limit;
  } else {
    figures.remaining = workspace.freeRemaining();
  }
  // A limit of zero or below is raised to 1, so the fraction below is always defined.
  figures.limit = std::max<qint64>(limit, 1);
  figures.fraction = double(figures.remaining) / double(figures.limit);
  figures.text = leftText(figures.remaining, figures.limit, locale);
  return figures;
}

} // namespace ConnectionsKeys

QVariant ConnectionsKeyRowModel::data(const QModelIndex &index, int role) const {
  // `isRow` is given the row count, so an index outside `rows_` gives an empty value.
  if (!isRow(index, rows_.size())) return {};
  const ConnectionsKeyRow &row = rows_[std::size_t(index.row())];
  switch (role) {
  case SourceIDRole: return QString::fromStdString(row.sourceID);
  case FormRole:
    switch (row.form) {
    case ConnectionsKeyRow::Form::add: return QStringLiteral("add");
    case ConnectionsKeyRow::Form::provider: return QStringLiteral("provider");
    case ConnectionsKeyRow::Form::preset: return QStringLiteral("preset");
    }
    return {};
  case ChinaRole: return row.china;
  case ProviderRole: return qtText(rawValue(row.provider));
  // The display role falls through to the title.
  case Qt::DisplayRole:
  case TitleRole: return row.title;
  case DescriptionRole: return row.description;
  case MonogramRole: return row.monogram;
  case ToneRole: return row.tone;
  case HasAllowanceRole: return row.hasAllowance;
  case AllowanceFractionRole: return row.allowanceFraction;
  case AllowanceTextRole: return row.allowanceText;
  case NearLimitRole: return row.nearLimit;
  case RefusedRole: return row.refused;
  default: return {};
  }
}

QHash<int, QByteArray> ConnectionsKeyRowModel::roleNames() const {
  return {{SourceIDRole, "sourceID"},         {FormRole, "form"},
          {ChinaRole, "china"},               {ProviderRole, "provider"},
          {TitleRole, "title"},               {DescriptionRole, "description"},
          {MonogramRole, "monogram"},         {ToneRole, "tone"},
          {HasAllowanceRole, "hasAllowance"}, {AllowanceFractionRole, "allowanceFraction"},
          {AllowanceTextRole, "allowanceText"}, {NearLimitRole, "nearLimit"},
          {RefusedRole, "refused"}};
}

void ConnectionsKeyRowModel::setRows(std::vector<ConnectionsKeyRow> rows) {
  // Old and new rows are paired by their `sourceID`.
  reconcile(rows_, std::move(rows), [](const ConnectionsKeyRow &row) { return row.sourceID; });
}

} // namespace corvane
