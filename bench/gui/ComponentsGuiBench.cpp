// Costs of the shared views while a reply streams and a receipt is shown: parsing a long reply into
// blocks, following it as it grows by small deltas (the view's delegates included), and creating
// the receipt card. Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/QuickItems.h"
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Design/MarkdownBlocks.h"
#include "Workspace/MacReceiptDisplay.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)

namespace {

/// About 20 KB of a typical long answer: paragraphs with inline markup, numbered and bulleted
/// lists, and three fenced code blocks.
QString longReply() {
  QString text;
  const QString paragraph = QStringLiteral(
      "The router tries each candidate in order and **stops at the first answer**; a *retryable* error moves on "
      "to the next one, and the `trace` keeps every attempt. See [the guide](https://example.com/guide) for more.");
  const QString code = QStringLiteral("```cpp\n") +
                       QStringLiteral("for (const auto &candidate : plan.candidates) {\n"
                                      "  auto reply = co_await candidate.send(request);\n"
                                      "  if (reply.ok()) co_return reply;\n"
                                      "}\n")
                           .repeated(6) +
                       QStringLiteral("```");
  int codeBlocks = 0;
  for (int section = 0; text.size() < 20000; ++section) {
    text += paragraph + QStringLiteral("\n\n");
    text += QStringLiteral("1. First step with `code`\n2. Second step\n3. Third *step*\n4. Fourth\n\n");
    text += QStringLiteral("- a bullet\n* another bullet with **bold**\n- a third\n\n");
    text += paragraph + QStringLiteral("\n\n");
    if (codeBlocks < 3 && section % 3 == 1) {
      text += code + QStringLiteral("\n\n");
      ++codeBlocks;
    }
  }
  return text;
}

struct Engine {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  corvane::MacAppearanceStore store{settings};
  QQmlEngine engine;
  Engine() { corvane::MacDesign::prepareEngine(engine, &store); }

  std::unique_ptr<QQuickItem> create(const QByteArray &qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Inline.qml")));
    return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(component.create()));
  }
};

void BM_MarkdownParse(benchmark::State &state) {
  const QString reply = longReply();
  std::size_t blocks = 0;
  for (auto _ : state) {
    const auto parsed = corvane::MarkdownBlocks::parse(reply);
    blocks = parsed.size();
    benchmark::DoNotOptimize(parsed.data());
  }
  state.counters["bytes"] = static_cast<double>(reply.toUtf8().size());
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_MarkdownParse)->Unit(benchmark::kMicrosecond);

using corvane::bench::findNamed;

// One iteration is one delta of 50 characters: the view parses the whole text again, updates the
// last block's delegate and adds delegates for new blocks. "recreated" counts delegates made for
// a block that already had one; it must stay 0.
void BM_MarkdownGrow(benchmark::State &state) {
  const QString reply = longReply();
  // The texts the view is given, made before timing: building the test's input is not the
  // view's work.
  std::vector<QString> texts;
  for (qsizetype end = 50; end <= reply.size(); end += 50) texts.push_back(reply.left(end));
  Engine engine;
  auto view = engine.create("import Corvane.Design\nMacMarkdownBlocksView { width: 640 }");
  if (!view) {
    state.SkipWithError("the view did not load");
    return;
  }
  QQuickItem *repeater = findNamed(view.get(), QStringLiteral("markdown.blocks"));
  QSignalSpy added(repeater, SIGNAL(itemAdded(int, QQuickItem *)));

  std::size_t next = 0;
  qint64 blocksAtEnd = 0;
  qint64 recreated = 0;
  qint64 deltas = 0;
  for (auto _ : state) {
    if (next == texts.size()) {
      state.PauseTiming();
      blocksAtEnd = static_cast<qint64>(corvane::MarkdownBlocks::parse(reply).size());
      recreated += added.count() - blocksAtEnd;
      view->setProperty("text", QString());
      added.clear();
      next = 0;
      state.ResumeTiming();
    }
    view->setProperty("text", texts[next++]);
    ++deltas;
  }
  state.counters["recreated"] = static_cast<double>(recreated);
  state.counters["blocks"] = static_cast<double>(blocksAtEnd);
  state.counters["deltas"] = static_cast<double>(deltas);
}
BENCHMARK(BM_MarkdownGrow)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ReceiptCardCreate(benchmark::State &state) {
  Engine engine;
  corvane::MacReceiptDisplay receipt;
  receipt.shortID = QStringLiteral("12CD");
  receipt.modelUsed = QStringLiteral("gpt-4o-mini");
  receipt.poolLabel = QStringLiteral("Your key · OpenAI");
  receipt.isPrivate = true;
  receipt.costUSD = 0.0123;
  receipt.savedUSD = 0.25;
  receipt.latencyMS = 1500;
  receipt.inputTokens = 1000;
  receipt.outputTokens = 234;
  receipt.isVerified = true;
  receipt.trace = {{1, QStringLiteral("Groq"), QStringLiteral("retry 429"), false},
                   {2, QStringLiteral("OpenAI"), QStringLiteral("OK 200"), true}};
  QQmlComponent component(&engine.engine);
  component.setData("import Corvane.Design\nMacHonestReceiptCard { width: 288 }", QUrl(QStringLiteral("qrc:/bench/Card.qml")));
  const QVariantMap properties{{QStringLiteral("receipt"), QVariant::fromValue(receipt)}};
  for (auto _ : state) {
    std::unique_ptr<QObject> card(component.createWithInitialProperties(properties));
    if (!card) state.SkipWithError("the card did not load");
  }
}
BENCHMARK(BM_ReceiptCardCreate)->Unit(benchmark::kMillisecond);

} // namespace
