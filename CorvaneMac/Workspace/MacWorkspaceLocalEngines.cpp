// Engines that run models on this computer: the on-device model, Ollama, MLX, LM Studio and
// OpenCode, each probed for a short status, and Discover's "use this engine" action.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Platform/QtText.h"
#include "SQLite/SerialExecutor.h"

#include "AppleFoundationProvider.h"
#include "MLXProvider.h"
#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QCoro/QCoroNetworkReply>

#include <charconv>

namespace corvane {

namespace {

constexpr const char *localFallbackMLXModel = "mlx-community/Qwen3-1.7B-4bit";

using Reason = OfflineAvailability::Reason;

} // namespace

// Both the "ollama" row's notice and ollamaModelFound get this text from here, and
// ollamaModelFound recognises the notice by exact string equality. Any change to the wording
// therefore stays consistent in both places.
std::string MacRouterWorkspaceModel::ollamaModelMissingNotice() {
  const std::string model(ollamaModel);
  return "Ollama is running but has no " + model + " model. Run `ollama pull " + model + "`, then check again.";
}

// Only the missing-model notice is cleared. Any other notice showing at the time survives a
// successful probe.
void MacRouterWorkspaceModel::ollamaModelFound() {
  if (notice_ && *notice_ == QString::fromStdString(ollamaModelMissingNotice())) setNotice(std::nullopt);
}

std::shared_ptr<OfflineModelProvider> MacRouterWorkspaceModel::makeOllamaProvider() const {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(environment_.ollamaPort);
  return std::make_shared<OllamaProvider>(std::string(ollamaModel), url);
}

// Returns the short status label and whether the engine can answer now. Only Kind::available gives
// true. For needsDownload, the byte count is shown in decimal gigabytes to one place:
// 1,234,567,890 bytes gives "Download 1.2 GB". to_chars writes no terminator, so the string is cut
// at written.ptr.
std::pair<std::string, bool> MacRouterWorkspaceModel::engineStatus(const OfflineAvailability &availability,
                                                                   std::string_view model) {
  switch (availability.kind()) {
  case OfflineAvailability::Kind::available: return {"Instant", true};
  case OfflineAvailability::Kind::needsDownload: {
    // Decimal gigabytes with one decimal, never in the user's locale.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, double(availability.bytes()) / 1'000'000'000.0,
                                       std::chars_format::fixed, 1);
    return {"Download " + std::string(buffer, written.ptr) + " GB", false};
  }
  case OfflineAvailability::Kind::unavailable: break;
  }
  // Reached only for Kind::unavailable. The reason picks the label.
  switch (availability.reason()) {
  case Reason::osTooOld: return {"Needs newer macOS", false};
  case Reason::appleIntelligenceOff: return {"Apple Intelligence off", false};
  case Reason::deviceNotEligible: return {"Not eligible", false};
  case Reason::modelNotReady: return {"Model not ready", false};
  case Reason::insufficientMemory: return {"Not enough memory", false};
  case Reason::simulator: return {"Unavailable", false};
  case Reason::serverNotRunning: return {"Not running", false};
  // With a model name "m" the label reads "m not installed". With no name it falls back to the
  // generic text.
  case Reason::modelMissing:
    return {model.empty() ? std::string("Model not installed") : std::string(model) + " not installed", false};
  }
  // Catches any reason value that no case above names.
  return {"Unavailable", false};
}

namespace {

// Any exception thrown while asking the provider becomes serverNotRunning. A probe therefore never
// throws into probeEnginesOnce, and the row simply reads "Not running".
QCoro::Task<OfflineAvailability> probeAvailability(std::shared_ptr<OfflineModelProvider> provider) {
  try {
    co_return co_await provider->availability();
  } catch (const std::exception &) {
    co_return OfflineAvailability::unavailable(Reason::serverNotRunning);
  }
}

// The row is taken by value and only status and ready are overwritten. Id, name and detail come
// back as they were passed in.
QCoro::Task<MacLocalEngine> probeProvider(std::shared_ptr<OfflineModelProvider> provider, MacLocalEngine row) {
  const OfflineAvailability availability = co_await probeAvailability(std::move(provider));
  auto [status, ready] = MacRouterWorkspaceModel::engineStatus(availability);
  row.status = std::move(status);
  row.ready = ready;
  co_return row;
}

} // namespace

QCoro::Task<bool> MacRouterWorkspaceModel::probeLoopback(int port, std::string path, std::chrono::milliseconds timeout) {
  const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromStdString(path), QUrl::StrictMode);
  if (!url.isValid() || port <= 0 || port > 65535) co_return false;
  QNetworkAccessManager manager;
  // Straight to the loopback server: no proxy, no redirects, nothing kept.
  manager.setProxy(QNetworkProxy::NoProxy);
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  manager.setCookieJar(nullptr);
  QNetworkRequest request(url);
  // The timeout is applied as Qt's transfer timeout in milliseconds. A server that goes silent for
  // that long gives no status code, so the probe counts as unanswered.
  request.setTransferTimeout(int(timeout.count()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  QNetworkReply *reply = manager.get(request);
  co_await reply;
  // Any answer counts, whatever its status; a failure to connect or a time-out gives none.
  const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  // The reply is released through the event loop after its attribute has been read.
  reply->deleteLater();
  co_return answered;
}

// The run is handed to runCoalesced together with engineRun_. The lambda captures only the guard,
// and if the model has been destroyed by the time the run starts, it returns an already finished
// task instead of touching this.
QCoro::Task<void> MacRouterWorkspaceModel::refreshLocalEngines() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  auto run = [guard]() -> QCoro::Task<void> {
    if (!guard) return []() -> QCoro::Task<void> { co_return; }();
    return guard->probeEnginesOnce();
  };
  auto joined = runCoalesced(engineRun_, std::move(run));
  co_await std::move(joined);
}

// Fire-and-forget: the returned task is discarded, so callers learn of the result only through
// localEnginesChanged.
void MacRouterWorkspaceModel::startRefreshLocalEngines() { refreshLocalEngines(); }

// Probes the engines one after another in a fixed order: "apple", "ollama", "mlx", "lmstudio",
// "opencode". That order is the order of localEngineList. After every await, the guard ends the
// run if the model has gone. Rows are collected in a local vector and published once at the end,
// so screens never see a half-filled list.
QCoro::Task<void> MacRouterWorkspaceModel::probeEnginesOnce() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  std::vector<MacLocalEngine> rows;

  // The on-device model: only a system that has one gets a provider.
  MacLocalEngine apple{"apple", "Apple FoundationModels", "Ready with no download.", "", false};
  // environment_.onDeviceModel is present only on systems that offer the model. Without it the row
  // is filled in by hand and no provider is made.
  if (const auto model = environment_.onDeviceModel) {
    auto probing = probeProvider(std::make_shared<AppleFoundationProvider>(model), apple);
    apple = co_await std::move(probing);
    if (!guard) co_return;
  } else {
    apple.detail = "Needs macOS 26 or later.";
    apple.status = "Unavailable";
  }
  rows.push_back(std::move(apple));

  {
    auto probing = probeAvailability(makeOllamaProvider());
    const OfflineAvailability availability = co_await std::move(probing);
    if (!guard) co_return;
    auto [status, ready] = engineStatus(availability, ollamaModel);
    MacLocalEngine ollama{"ollama", "Ollama", "Local server on 127.0.0.1:11434.", std::move(status), ready};
    // A server without the model runs: the user needs the model, not a start.
    if (availability == OfflineAvailability::unavailable(Reason::modelMissing)) ollama.notice = ollamaModelMissingNotice();
    // A ready server clears a leftover missing-model notice from an earlier probe.
    if (ready) ollamaModelFound();
    rows.push_back(std::move(ollama));
  }

  // When no physicalMemory function is supplied, 0 is used both to choose the model and to build
  // MLXProvider.
  const std::uint64_t memory = environment_.physicalMemory ? environment_.physicalMemory() : 0;
  {
    // When recommendedMLXModel gives no model for this memory size, localFallbackMLXModel is
    // probed instead.
    const std::string model = OfflineRouter::recommendedMLXModel(memory, true).value_or(localFallbackMLXModel);
    auto probing = probeProvider(std::make_shared<MLXProvider>(model, memory),
                                 MacLocalEngine{"mlx", "MLX Swift", "On-device open models.", "", false});
    rows.push_back(co_await std::move(probing));
    if (!guard) co_return;
  }

  {
    // There is no provider for this engine. Any HTTP answer on /v1/models marks it ready with the
    // label "Instant".
    auto probing = probeLoopback(connections.lmStudioPort, "/v1/models", connections.loopbackProbeTimeout);
    const bool answered = co_await std::move(probing);
    if (!guard) co_return;
    rows.push_back(MacLocalEngine{"lmstudio", "LM Studio", "Local server on 127.0.0.1:1234.",
                                  answered ? "Instant" : "Not running", answered});
  }

  {
    // A planDetector from connections replaces the current user's detector, which lets the lookup
    // be substituted.
    MacPlanDetector detector = connections.planDetector ? connections.planDetector() : MacPlanDetector::forCurrentUser();
    auto job = [detector]() { return detector.locate("opencode"); };
    auto worker = std::make_shared<SerialExecutor>();
    std::optional<std::filesystem::path> found;
    try {
      // The lookup runs on a fresh SerialExecutor. An exception is treated as not found, giving
      // "Not installed" and ready false.
      found = co_await worker->run(std::move(job));
    } catch (const std::exception &) {
      found.reset();
    }
    if (!guard) co_return;
    rows.push_back(MacLocalEngine{"opencode", "OpenCode", "Command-line coding agent on this computer.",
                                  found ? "Installed" : "Not installed", found.has_value()});
  }

  setLocalEngines(std::move(rows));
}

// Equal lists emit nothing, so a probe that changes nothing does not make the screens rebuild.
void MacRouterWorkspaceModel::setLocalEngines(std::vector<MacLocalEngine> engines) {
  if (localEngines_ == engines) return;
  localEngines_ = std::move(engines);
  Q_EMIT localEnginesChanged();
}

// Each engine becomes one map with the keys id, name, detail, status, ready and notice, in probe
// order.
QVariantList MacRouterWorkspaceModel::localEngineList() const {
  QVariantList list;
  for (const auto &engine : localEngines_) {
    list.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(engine.id)},
                            {QStringLiteral("name"), QString::fromStdString(engine.name)},
                            {QStringLiteral("detail"), QString::fromStdString(engine.detail)},
                            {QStringLiteral("status"), QString::fromStdString(engine.status)},
                            {QStringLiteral("ready"), engine.ready},
                            {QStringLiteral("notice"), QString::fromStdString(engine.notice)}});
  }
  return list;
}

// The engines are probed first so that readiness is current. The engine is then found by comparing
// source.id with the row ids above, so Discover's ids must match them. A ready engine adds its id
// to addedSourceIDs_ through a copy and setAddedSourceIDs, which clears the notice.
QCoro::Task<void> MacRouterWorkspaceModel::useLocalSource(DiscoverSource source) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  co_await refreshLocalEngines();
  if (!guard) co_return;
  const auto found = std::find_if(localEngines_.begin(), localEngines_.end(),
                                  [&source](const MacLocalEngine &engine) { return engine.id == source.id; });
  if (found != localEngines_.end() && found->ready) {
    std::set<std::string> added = addedSourceIDs_;
    added.insert(source.id);
    setAddedSourceIDs(std::move(added));
    setNotice(std::nullopt);
    co_return;
  }
  // Checked before the engine's own notice, so a system without the on-device model always gets
  // onDeviceUnavailableText.
  if (source.id == onDeviceSourceID && !hasOnDeviceModel()) {
    // Nothing to start: the system has no on-device model.
    setNotice(qtText(onDeviceUnavailableText));
    co_return;
  }
  // An engine that carries its own notice, such as the missing-model text, shows that notice
  // instead of the generic one below.
  if (found != localEngines_.end() && !found->notice.empty()) {
    setNotice(QString::fromStdString(found->notice));
    co_return;
  }
  setNotice(QString::fromStdString(source.name + " is not running on this computer yet. Start it, then press Use again."));
}

} // namespace corvane
