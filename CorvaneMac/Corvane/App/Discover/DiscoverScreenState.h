#pragma once

// What the Discover screen keeps while it is on screen: the filter pill, the cards it selects
// from the catalog, and the add card's source and fields. Every value shown comes from the
// workspace or the catalog; the asynchronous actions hold the state weakly, run the workspace's
// operation to its end, and touch the card only while it is still the one they started from.

#include "Corvane/App/BusyMarks.h"
#include "Models/JSONCoding.h"
#include "Plans/MacPlanDetector.h"
#include "Workspace/DiscoverCatalog.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

class MacNavigation;
class MacRouterWorkspaceModel;

/// The filter pills, in their order: every source, one tier each, the connected ones.
enum class DiscoverFilter { all, plans, oneClick, local, keys, added };

template <>
struct EnumTraits<DiscoverFilter> {
  static constexpr std::array<std::string_view, 6> rawValues = {"all", "plans", "oneClick", "local", "keys", "added"};
};

/// One card of the grid, as drawn.
struct DiscoverCard {
  QString id;
  QString name;
  /// The connected plan's status line, else the blurb.
  QString secondLine;
  QString initials;
  /// The monogram's candy tone ("c1" … "c6").
  QString tone;
  /// The tags in order, each a map of text, tone, symbol and mono.
  QVariantList tags;
  /// "Get", "Connect" or "Add" (shown while not added).
  QString actionTitle;
  bool added = false;

  bool operator==(const DiscoverCard &) const = default;
};

/// The cards of the grid, one row per source, keyed by the source's id.
class DiscoverCardListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
  enum Role { idRole = Qt::UserRole + 1, nameRole, secondLineRole, initialsRole, toneRole, tagsRole, actionTitleRole, addedRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(cards_.size()); }
  const std::vector<DiscoverCard> &cards() const { return cards_; }
  /// Moves to `cards` with row removals, insertions and changes, so rows keep their identity.
  void update(std::vector<DiscoverCard> cards);

Q_SIGNALS:
  void countChanged();

private:
  std::vector<DiscoverCard> cards_;
};

class DiscoverScreenState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The selected pill's raw value ("all", "plans", "oneClick", "local", "keys", "added"); other text is ignored.
  Q_PROPERTY(QString filter READ filterText WRITE setFilterText NOTIFY filterChanged FINAL)
  Q_PROPERTY(corvane::DiscoverCardListModel *cards READ cards CONSTANT FINAL)
  /// Each pill's count by the filter's raw value; independent of the search text.
  Q_PROPERTY(QVariantMap counts READ counts NOTIFY countsChanged FINAL)

  /// The id of the source being added; empty while browsing.
  Q_PROPERTY(QString adding READ adding NOTIFY addingChanged FINAL)
  Q_PROPERTY(QString labelText READ labelText WRITE setLabelText NOTIFY labelTextChanged FINAL)
  Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY keyTextChanged FINAL)
  Q_PROPERTY(QString endpointText READ endpointText WRITE setEndpointText NOTIFY endpointTextChanged FINAL)
  /// The add card's error line; empty for none.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
  /// The OpenRouter approval is running.
  Q_PROPERTY(bool oauthBusy READ oauthBusy NOTIFY oauthBusyChanged FINAL)
  /// A "Check again" or a turn-on has been running for more than 300 ms.
  Q_PROPERTY(bool checkBusy READ checkBusy NOTIFY busyChanged FINAL)
  Q_PROPERTY(bool turnOnBusy READ turnOnBusy NOTIFY busyChanged FINAL)

  // The add card's values for the source being added (empty while browsing).
  /// "plan", "local", "openRouter", "key" or "custom".
  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY addCardChanged FINAL)
  Q_PROPERTY(QString addName READ addName NOTIFY addCardChanged FINAL)
  Q_PROPERTY(QString addInitials READ addInitials NOTIFY addCardChanged FINAL)
  Q_PROPERTY(QString addTone READ addTone NOTIFY addCardChanged FINAL)
  Q_PROPERTY(QString title READ title NOTIFY addCardChanged FINAL)
  /// The body's lead: the plan's status line, the engine's blurb, the OpenRouter line or the explainer.
  Q_PROPERTY(QString lead READ lead NOTIFY addCardChanged FINAL)
  /// The plan's state: "connected", "needsSignIn" or "notInstalled"; empty for other bodies.
  Q_PROPERTY(QString planState READ planState NOTIFY addCardChanged FINAL)
  /// "Turn On" or "Connect <name>" for a local engine.
  Q_PROPERTY(QString turnOnTitle READ turnOnTitle NOTIFY addCardChanged FINAL)
  /// The link to the key or download page with its arrow; empty when the source has none.
  Q_PROPERTY(QString consoleLinkText READ consoleLinkText NOTIFY addCardChanged FINAL)
  Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY addCardChanged FINAL)
  /// The typed key is shorter than 12 user-perceived characters (an empty key is not).
  Q_PROPERTY(bool tooShort READ tooShort NOTIFY keyTextChanged FINAL)
  /// The typed key holds more than white space.
  Q_PROPERTY(bool canSave READ canSave NOTIFY keyTextChanged FINAL)

public:
  static constexpr const char *endpointErrorText = "Endpoint URL must be https, or http on 127.0.0.1.";
  static constexpr const char *saveErrorText = "That key could not be saved.";
  static constexpr const char *openRouterErrorText = "OpenRouter sign-in did not finish. You can paste a key instead.";
  /// How long an action runs before its button shows the busy mark.
  static constexpr int busyDelayMs = 300;

  explicit DiscoverScreenState(QObject *parent = nullptr);
  ~DiscoverScreenState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);
  /// Where allowances are grouped (the system's by default).
  void setLocale(const QLocale &locale);

  DiscoverFilter filter() const { return filter_; }
  void setFilter(DiscoverFilter filter);
  QString filterText() const;
  void setFilterText(const QString &filter);
  DiscoverCardListModel *cards() { return &cards_; }
  QVariantMap counts() const;

  QString adding() const { return adding_ ? QString::fromStdString(adding_->id) : QString(); }
  const std::optional<DiscoverSource> &addingSource() const { return adding_; }
  QString labelText() const { return labelText_; }
  void setLabelText(const QString &text);
  QString keyText() const { return keyText_; }
  void setKeyText(const QString &text);
  QString endpointText() const { return endpointText_; }
  void setEndpointText(const QString &text);
  QString error() const { return error_; }
  bool oauthBusy() const { return oauthBusy_; }
  bool checkBusy() const { return marks_.isShown(QStringLiteral("check")); }
  bool turnOnBusy() const { return marks_.isShown(QStringLiteral("turnOn")); }

  /// Actions and showing tasks started and not yet ended.
  int tasksRunning() const { return running_; }

  QString bodyKind() const;
  QString addName() const;
  QString addInitials() const;
  QString addTone() const;
  QString title() const;
  QString lead() const;
  QString planState() const;
  QString turnOnTitle() const;
  QString consoleLinkText() const;
  QString keyPlaceholder() const;
  bool tooShort() const { return keyTooShort(keyText_); }
  bool canSave() const { return !keyText_.trimmed().isEmpty(); }

  /// Starts adding the source with this id: empties the fields, presets a preset's base URL,
  /// clears the error; `oauthBusy` stays. Unknown ids do nothing.
  Q_INVOKABLE void open(const QString &sourceID);
  /// Leaves the add card; the fields keep their text except the key, which is emptied.
  Q_INVOKABLE void close();
  /// A card's action control: an added plan or engine leads to Connections, anything else opens
  /// the add card.
  Q_INVOKABLE void activate(const QString &sourceID);
  /// "Save key": empties the key field at once, then saves the key as typed.
  Q_INVOKABLE void saveKey();
  /// "Approve on OpenRouter".
  Q_INVOKABLE void connectOpenRouter();
  /// "Check again": re-detects the plans and closes the card once the plan is connected.
  Q_INVOKABLE void checkAgain();
  /// "Turn On" / "Connect <name>": uses the engine; closes once added, else shows the notice.
  Q_INVOKABLE void turnOn();
  /// "Install in a terminal" and "Sign in in a terminal" for the plan being added.
  Q_INVOKABLE void installPlan();
  Q_INVOKABLE void signInPlan();
  /// Opens the source's key or download page in the browser (http and https pages only).
  Q_INVOKABLE void openConsole();
  /// The task each showing starts: plans re-detected, then local engines probed.
  Q_INVOKABLE void appear();

  // The rules the screen draws by, for tests and benchmarks.

  /// The sources the filter shows for the query, in catalog order.
  std::vector<DiscoverSource> selection() const;
  static DiscoverCard card(const DiscoverSource &source, bool added, const std::optional<MacPlanStatus> &status,
                           const QLocale &locale);
  static QVariantList tags(const DiscoverSource &source, const QLocale &locale);
  static QString actionTitle(const DiscoverSource &source);
  /// The lead text of the key and custom-endpoint forms.
  static QString explainer(const DiscoverSource &source, const QLocale &locale);
  static bool keyTooShort(const QString &key);
  /// The error line of a failed save.
  static QString saveFailureText(std::exception_ptr failure);

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void filterChanged();
  void countsChanged();
  void addingChanged();
  void addCardChanged();
  void labelTextChanged();
  void keyTextChanged();
  void endpointTextChanged();
  void errorChanged();
  void oauthBusyChanged();
  void busyChanged();

private:
  void rebuild();
  void setAdding(std::optional<DiscoverSource> source);
  void setError(const QString &error);
  void setOAuthBusy(bool busy);
  std::optional<MacPlanStatus> addingPlanStatus() const;

  friend struct DiscoverTasks;

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  QLocale locale_ = QLocale::system();
  DiscoverFilter filter_ = DiscoverFilter::all;
  DiscoverCardListModel cards_;
  std::optional<DiscoverSource> adding_;
  /// Changes with every open and close: a late result applies only to the card it started from.
  int session_ = 0;
  int running_ = 0;
  QString labelText_;
  QString keyText_;
  QString endpointText_;
  QString error_;
  bool oauthBusy_ = false;
  /// "check" and "turnOn", shown once they have run past the busy delay.
  BusyMarks marks_{nullptr, std::chrono::milliseconds(busyDelayMs)};
};

} // namespace corvane
