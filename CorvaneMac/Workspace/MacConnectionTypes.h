#pragma once

// The values the workspace's connection features hand to the screens (picker rows, local
// engines, rail agents, key providers, the discover catalog) and the seams those features reach
// the world through.

#include "Bots/MacPlan.h"
#include "Design/CVCandy.h"
#include "Plans/MacPlanDetector.h"
#include "Plans/TerminalLauncher.h"
#include "Platform/OneShot.h"
#include "Platform/UrlOpener.h"
#include "Workspace/DiscoverCatalog.h"
#include "Workspace/MacModelRow.h"

#include "OfflineModelProvider.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// One engine that can run models on this computer, with a short status.
struct MacLocalEngine {
  /// Equal to the id of the matching discover source.
  std::string id;
  std::string name;
  std::string detail;
  std::string status;
  bool ready = false;
  /// What the user can do about an engine that runs but cannot answer yet; empty otherwise.
  std::string notice{};

  bool operator==(const MacLocalEngine &) const = default;
};

/// One provider the add-key form offers.
struct MacBYOKProvider {
  ProviderID id{};
  std::string title;
  bool isPaid = false;
  /// How the provider's keys begin ("sk-ant-…").
  std::string hint;

  bool operator==(const MacBYOKProvider &) const = default;
};

/// One entry of the rail: a router bot with what the rail shows of it.
struct MacAgent {
  std::string id;
  std::string name;
  std::optional<std::string> subtitle;
  std::string monogram;
  CVCandyTone tone = CVCandyTone::blueberry;
  int sessionCount = 0;

  bool operator==(const MacAgent &) const = default;
};

/// The rail's agents as a list model, one row per router bot, keyed by the bot's id.
class MacAgentListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, SubtitleRole, MonogramRole, ToneRole, SessionCountRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(agents_.size());
  }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<MacAgent> &agents() const { return agents_; }
  /// Takes the rebuilt list; a view hears only of the agents that came, went, moved or changed.
  void setAgents(std::vector<MacAgent> agents);

private:
  std::vector<MacAgent> agents_;
};

/// Overlapping runs of one refresh (plan detection, engine probes): a caller that comes while a
/// run is in flight waits for the one run that follows it, which sees whatever changed meanwhile
/// (a tool signed in, a profile added). Runs never overlap, so no result overwrites a newer one.
struct CoalescedRun {
  std::optional<OneShot<void>> current;
  std::optional<OneShot<void>> follow;
};

/// Starts a run, or joins the one after the run in flight. `run` makes one run (it must not
/// throw); it is called on the caller's thread and must check that what it touches still exists.
QCoro::Task<void> runCoalesced(std::shared_ptr<CoalescedRun> state, std::function<QCoro::Task<void>()> run);

/// Where the connection features meet the world; tests replace each part.
struct MacConnectionsEnvironment {
  /// The plan detector used for plan detection and for finding engine tools. Called on the
  /// main thread; the detector it returns is used off it.
  std::function<MacPlanDetector()> planDetector;
  /// Opens a terminal window running a command (plan sign-in).
  std::shared_ptr<TerminalLauncher> terminal;
  /// Opens the browser (the OpenRouter sign-in page).
  std::shared_ptr<UrlOpener> urlOpener;
  /// Where the OpenRouter sign-in exchanges its code for a key; empty for OpenRouter's own.
  QUrl openRouterExchangeEndpoint;
  /// How long the OpenRouter sign-in waits for the browser, in seconds.
  double openRouterTimeout = 180;
  /// The LM Studio server's port on 127.0.0.1.
  quint16 lmStudioPort = 1234;
  /// How long a loopback probe may wait for an answer.
  std::chrono::milliseconds loopbackProbeTimeout{1500};

  /// The application's: the current user's detector, the system terminal and browser.
  static MacConnectionsEnvironment standard();
};

} // namespace corvane
