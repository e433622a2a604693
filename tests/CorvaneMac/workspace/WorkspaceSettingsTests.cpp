/*
 * Checks how the workspace model and WorkspaceSettings read and write preferences. A model built
 * on empty settings takes defaults and opens no storage folder, keyring item or engine. Stored
 * values count only when their type and spelling match exactly; anything else reads as the
 * default. Setters notify only on a real change, and the default answer mode and
 * private-by-default apply only to the next model built. The settings file keeps booleans typed, a
 * malformed file reads as empty, and ephemeral signer key ids are derived from a UUID.
 */
#include "WorkspaceFixture.h"

#include "Workspace/EphemeralReceiptSigner.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <fstream>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(WorkspaceConstruction, EmptySettingsGiveTheDefaultsAndOpenNothing) {
  WorkspaceHarness h;
  auto &model = h.make(true, true);
  EXPECT_TRUE(model.sendWithEnter());
  EXPECT_TRUE(model.keepChatHistory());
  EXPECT_FALSE(model.offlineMode());
  EXPECT_FALSE(model.plansCardDismissed());
  EXPECT_FALSE(model.privateOnlyByDefault());
  EXPECT_FALSE(model.privateOnly());
  EXPECT_EQ(model.defaultAnswerMode(), RouteMode::autoSave);
  EXPECT_EQ(model.routeMode(), RouteMode::autoSave);
  EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
  // The free quota starts full, at 300 of 300.
  EXPECT_EQ(model.freeRemaining(), 300);
  EXPECT_EQ(model.freeLimit(), 300);
  EXPECT_EQ(model.currentScopeID(), QStringLiteral("local"));
  EXPECT_FALSE(model.isReady());
  EXPECT_FALSE(model.bootstrapped());
  EXPECT_EQ(model.manifest(), ManifestClient::bundledFallback());
  // Nothing is opened: no folder, database, keyring item or engine.
  EXPECT_FALSE(std::filesystem::exists(h.storage));
  EXPECT_EQ(h.secrets->calls(), 0);
  EXPECT_TRUE(h.engineBuilds.empty());
  EXPECT_FALSE(model.setupError());
  EXPECT_FALSE(model.notice());
}

TEST(WorkspaceConstruction, StoredSettingsAreReadStrictly) {
  struct Case {
    const char *name;
    QString key;
    QVariant stored;
    std::function<bool(const MacRouterWorkspaceModel &)> check;
  };
  // Traced cases: "Orchestrate" with a capital and a boolean true for the mode both fall back to
  // autoSave. The text "false" for a boolean setting is not a bool, so the default true stays;
  // only a real false turns it off.
  const std::vector<Case> cases = {
      {"mode orchestrate", WorkspaceSettingKeys::defaultMode, QStringLiteral("orchestrate"),
       [](const auto &m) { return m.defaultAnswerMode() == RouteMode::orchestrate && m.routeMode() == RouteMode::orchestrate; }},
      {"mode capitalised", WorkspaceSettingKeys::defaultMode, QStringLiteral("Orchestrate"),
       [](const auto &m) { return m.defaultAnswerMode() == RouteMode::autoSave; }},
      {"mode not text", WorkspaceSettingKeys::defaultMode, true,
       [](const auto &m) { return m.defaultAnswerMode() == RouteMode::autoSave; }},
      {"send with Enter as text false", WorkspaceSettingKeys::sendWithEnter, QStringLiteral("false"),
       [](const auto &m) { return m.sendWithEnter(); }},
      {"send with Enter false", WorkspaceSettingKeys::sendWithEnter, false,
       [](const auto &m) { return !m.sendWithEnter(); }},
      {"keep history as text false", WorkspaceSettingKeys::keepHistory, QStringLiteral("false"),
       [](const auto &m) { return m.keepChatHistory(); }},
      {"keep history false", WorkspaceSettingKeys::keepHistory, false, [](const auto &m) { return !m.keepChatHistory(); }},
      {"offline", WorkspaceSettingKeys::offline, true, [](const auto &m) { return m.offlineMode(); }},
      {"private by default starts private", WorkspaceSettingKeys::privateOnlyDefault, true,
       [](const auto &m) { return m.privateOnlyByDefault() && m.privateOnly(); }},
  };
  for (const auto &c : cases) {
    WorkspaceHarness h;
    // setRaw stores the QVariant as given, bypassing the typed setters, so a wrongly typed value
    // reaches the model's reader.
    h.settings->setRaw(c.key, c.stored);
    EXPECT_TRUE(c.check(h.make())) << c.name;
    // A value read as its default is not rewritten.
    EXPECT_EQ(h.settings->value(c.key), c.stored) << c.name;
  }
}

TEST(WorkspaceSettings, AssignmentsWriteAndNotifyOnlyOnChange) {
  WorkspaceHarness h;
  auto &model = h.make();
  QSignalSpy sendSpy(&model, &MacRouterWorkspaceModel::sendWithEnterChanged);
  QSignalSpy keepSpy(&model, &MacRouterWorkspaceModel::keepChatHistoryChanged);
  QSignalSpy modeSpy(&model, &MacRouterWorkspaceModel::defaultAnswerModeChanged);
  QSignalSpy routeSpy(&model, &MacRouterWorkspaceModel::routeModeChanged);

  // An equal assignment still writes the setting, and nobody is told.
  model.setSendWithEnter(true);
  EXPECT_EQ(sendSpy.count(), 0);
  EXPECT_EQ(h.settings->value(WorkspaceSettingKeys::sendWithEnter), QVariant(true));
  model.setSendWithEnter(false);
  EXPECT_EQ(sendSpy.count(), 1);
  EXPECT_EQ(h.settings->value(WorkspaceSettingKeys::sendWithEnter), QVariant(false));

  // Keep history: an equal assignment does nothing at all.
  model.setKeepChatHistory(true);
  EXPECT_EQ(keepSpy.count(), 0);
  // Unlike sendWithEnter, no key is created when the value equals the current one.
  EXPECT_FALSE(h.settings->contains(WorkspaceSettingKeys::keepHistory));

  // The default answer mode takes effect at the next launch only.
  model.setDefaultAnswerMode(RouteMode::best);
  EXPECT_EQ(modeSpy.count(), 1);
  // The current route mode stays autoSave and routeModeChanged is not emitted.
  EXPECT_EQ(model.routeMode(), RouteMode::autoSave);
  EXPECT_EQ(routeSpy.count(), 0);
  EXPECT_EQ(h.settings->value(WorkspaceSettingKeys::defaultMode), QVariant(QStringLiteral("best")));
  model.setPrivateOnlyByDefault(true);
  // Private-by-default likewise leaves the running model's private flag off.
  EXPECT_FALSE(model.privateOnly());
  // make() builds a new model on the same settings, which starts in best mode; h.model now refers
  // to that model, so it starts private.
  EXPECT_EQ(h.make().routeMode(), RouteMode::best);
  EXPECT_TRUE(h.model->privateOnly());
}

TEST(WorkspaceSettings, TheSettingsFileKeepsBooleansApartFromTexts) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Corvane.json"));
  {
    QSettingsStore store(path);
    store.setBool(WorkspaceSettingKeys::keepHistory, false);
    store.setString(WorkspaceSettingKeys::sendWithEnter, QStringLiteral("false"));
    store.setString(WorkspaceSettingKeys::defaultMode, QStringLiteral("fast"));
  }
  auto reopened = std::make_shared<QSettingsStore>(path);
  // The boolean keeps its Bool type through the file round trip.
  EXPECT_EQ(reopened->value(WorkspaceSettingKeys::keepHistory).typeId(), QMetaType::Bool);
  const WorkspaceSettings settings(reopened);
  EXPECT_FALSE(settings.keepHistory());
  // The text "false" stays text and is ignored, so sendWithEnter keeps its default true.
  EXPECT_TRUE(settings.sendWithEnter());
  EXPECT_EQ(settings.defaultMode(), RouteMode::fast);

  // A file that is not a JSON object reads as empty: every setting has its default.
  std::ofstream(path.toStdString(), std::ios::trunc) << "[not settings";
  const WorkspaceSettings broken(std::make_shared<QSettingsStore>(path));
  EXPECT_TRUE(broken.keepHistory());
  EXPECT_EQ(broken.defaultMode(), RouteMode::autoSave);
}

TEST(EphemeralSigner, KidIsTwelveUpperCaseDigitsOfTheUUIDAndSignaturesVerify) {
  // The kid is the prefix plus the first twelve hex digits of the UUID, dashes removed and
  // upper-cased: 0a1b2c3d and 4e5f give 0A1B2C3D4E5F.
  EXPECT_EQ(EphemeralReceiptSigner::kidFor(QUuid(QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789"))),
            "dev_ephemeral_0A1B2C3D4E5F");
  const EphemeralReceiptSigner first;
  const EphemeralReceiptSigner second;
  // 14 prefix characters plus 12 digits make 26.
  EXPECT_EQ(first.kid().size(), 26u);
  EXPECT_EQ(first.kid().rfind("dev_ephemeral_", 0), 0u);
  // Each signer makes its own key pair, so a receipt signed by one fails against the other's
  // public key.
  EXPECT_NE(first.publicKeyRaw(), second.publicKeyRaw());
  const ReceiptV2 signedReceipt = ReceiptVerifier::sign(fullReceipt(), first);
  EXPECT_TRUE(ReceiptVerifier::verify(signedReceipt, first.publicKeyRaw()));
  EXPECT_FALSE(ReceiptVerifier::verify(signedReceipt, second.publicKeyRaw()));
}

} // namespace
