#include "CoroHarness.h"
#include "NetPrinters.h"
#include "ScriptedHttpServer.h"

#include "Net/ProviderError.h"
#include "Net/SSEParser.h"
#include "Net/URLSessionTransport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;

namespace {

AsyncStream<QByteArray> streamOf(const std::vector<QByteArray> &chunks,
                                 std::optional<ProviderError> endError = std::nullopt) {
  auto [stream, continuation] = AsyncStream<QByteArray>::make();
  for (const auto &chunk : chunks) continuation.yield(chunk);
  if (endError) {
    continuation.finish(std::make_exception_ptr(*endError));
  } else {
    continuation.finish();
  }
  return std::move(stream);
}

struct Outcome {
  std::vector<QByteArray> events;
  std::optional<ProviderError> error;
  bool cancelled = false;
};

/// Reads `chunks`; the consumer records every event and stops at the payload "[END]".
Outcome readChunks(const std::vector<QByteArray> &chunks, CancelToken token = {},
                   std::optional<ProviderError> endError = std::nullopt) {
  Outcome outcome;
  auto consume = [&outcome](QByteArray data) -> QCoro::Task<bool> {
    const bool more = data != "[END]";
    outcome.events.push_back(std::move(data));
    co_return more;
  };
  try {
    runTask(SSEParser::read(streamOf(chunks, endError), consume, token));
  } catch (const ProviderError &error) {
    outcome.error = error;
  } catch (const CancelledError &) {
    outcome.cancelled = true;
  }
  return outcome;
}

struct Fixture {
  const char *name;
  QByteArray text;
  std::vector<QByteArray> events; // the "[END]" event closes every fixture
};

std::vector<Fixture> fixtures() {
  return {
      {"one space removed", "data: hello\n\ndata: [END]\n\n", {"hello", "[END]"}},
      {"no space", "data:hello\n\ndata:[END]\n\n", {"hello", "[END]"}},
      {"two spaces keep one", "data:  hello\n\ndata: [END]\n\n", {" hello", "[END]"}},
      {"lines joined by LF", "data: a\ndata: b\n\ndata: [END]\n\n", {"a\nb", "[END]"}},
      {"empty data", "data:\n\ndata: [END]\n\n", {"", "[END]"}},
      {"comments and other fields", ": keep-alive\nevent: delta\nid: 7\nretry: 10\ndata\n\ndata: x\n\ndata: [END]\n\n",
       {"x", "[END]"}},
      {"CR LF", "data: a\r\ndata: b\r\n\r\ndata: [END]\r\n\r\n", {"a\nb", "[END]"}},
      {"lone CR", "data: a\rdata: b\r\rdata: [END]\r\r", {"a\nb", "[END]"}},
      {"mixed line ends", "data: a\r\n\rdata: b\n\r\ndata: [END]\r\n\n", {"a", "b", "[END]"}},
      {"blank lines in a row", "\n\n\r\n\rdata: x\n\n\n\n\ndata: [END]\n\n", {"x", "[END]"}},
      {"final event without blank line", "data: a\n\ndata: [END]", {"a", "[END]"}},
      {"final event after CR", "data: a\r\rdata: [END]\r", {"a", "[END]"}},
      {"data field case matters", "Data: no\nDATA: no\ndata: yes\n\ndata: [END]\n\n", {"yes", "[END]"}},
      {"bytes are not decoded", "data: caf\xC3\xA9 \xF0\x9F\x98\x80\n\ndata: [END]\n\n",
       {"caf\xC3\xA9 \xF0\x9F\x98\x80", "[END]"}},
  };
}

} // namespace

TEST(SSEParser, FixturesGiveTheSameEventsAtEveryChunkBoundary) {
  for (const auto &fixture : fixtures()) {
    const QByteArray &text = fixture.text;
    std::vector<std::vector<QByteArray>> splits;
    splits.push_back({text});
    for (qsizetype at = 1; at < text.size(); ++at) splits.push_back({text.left(at), text.mid(at)});
    std::vector<QByteArray> bytes;
    for (const char c : text) bytes.emplace_back(1, c);
    splits.push_back(bytes);
    for (const auto &chunks : splits) {
      const auto outcome = readChunks(chunks);
      EXPECT_FALSE(outcome.error) << fixture.name;
      EXPECT_EQ(outcome.events, fixture.events) << fixture.name << " in " << chunks.size() << " chunks";
    }
  }
}

TEST(SSEParser, StreamEndingBeforeTheConsumersEndIsALostConnection) {
  const auto empty = readChunks({});
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.error, ProviderError::network(URLError::networkConnectionLost));

  const auto unfinished = readChunks({"data: a\n\ndata: b"});
  EXPECT_EQ(unfinished.events, (std::vector<QByteArray>{"a", "b"}));
  EXPECT_EQ(unfinished.error, ProviderError::network(URLError::networkConnectionLost));

  CancelSource source;
  source.cancel();
  const auto cancelled = readChunks({"data: a\n\n"}, source.token());
  EXPECT_EQ(cancelled.events, (std::vector<QByteArray>{"a"}));
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.error);
}

TEST(SSEParser, ErrorsOfTheBodyAndTheConsumerPassUnchanged) {
  const auto failed = readChunks({"data: a\n\n", "data: b\n"}, {}, ProviderError::network(URLError::timedOut));
  EXPECT_EQ(failed.events, (std::vector<QByteArray>{"a"}));
  EXPECT_EQ(failed.error, ProviderError::network(URLError::timedOut));

  auto throwing = [](QByteArray) -> QCoro::Task<bool> {
    throw ProviderError::decoding("invalid_completion");
    co_return true;
  };
  EXPECT_THROW(
      {
        try {
          runTask(SSEParser::read(streamOf({"data: {\n\n"}), throwing));
        } catch (const ProviderError &error) {
          EXPECT_EQ(error, ProviderError::decoding("invalid_completion"));
          throw;
        }
      },
      ProviderError);
}

TEST(SSEParser, StopsReadingAtTheConsumersEnd) {
  // Whatever follows the end is never read: not the next event, not an over-long line, not the
  // body's error.
  const auto outcome = readChunks({"data: [END]\n\ndata: more\n\n", QByteArray(1'000'001, 'x')}, {},
                                  ProviderError::network(URLError::networkConnectionLost));
  EXPECT_EQ(outcome.events, (std::vector<QByteArray>{"[END]"}));
  EXPECT_FALSE(outcome.error);
}

TEST(SSEParser, LineAndEventLimits) {
  const QByteArray end = "\n\ndata: [END]\n\n";
  // A line of exactly 1,000,000 bytes ("data:" and 999,995 bytes) is accepted; one byte more is not.
  const QByteArray longest = "data:" + QByteArray(999'995, 'x');
  auto accepted = readChunks({longest.left(400'000), longest.mid(400'000) + end});
  ASSERT_FALSE(accepted.error);
  ASSERT_EQ(accepted.events.size(), 2u);
  EXPECT_EQ(accepted.events[0].size(), 999'995);

  auto tooLong = readChunks({longest + "x" + end});
  EXPECT_EQ(tooLong.error, ProviderError::decoding("sse_line_too_large"));
  auto tooLongComment = readChunks({":" + QByteArray(600'000, 'c'), QByteArray(400'000, 'c') + end});
  EXPECT_EQ(tooLongComment.error, ProviderError::decoding("sse_line_too_large"));
  auto tooLongUnfinished = readChunks({longest + "x"});
  EXPECT_EQ(tooLongUnfinished.error, ProviderError::decoding("sse_line_too_large"));

  // An event's data, its values joined by LF, may hold exactly 1,000,000 bytes; one more fails.
  const QByteArray first = "data:" + QByteArray(499'999, 'y') + "\n";
  const QByteArray second = "data:" + QByteArray(500'000, 'y') + "\n";
  auto fullEvent = readChunks({first + second + end});
  ASSERT_FALSE(fullEvent.error);
  EXPECT_EQ(fullEvent.events[0].size(), 1'000'000);
  auto overfull = readChunks({first + second + "data:" + end});
  EXPECT_EQ(overfull.error, ProviderError::decoding("sse_event_too_large"));
  auto overfullAtEnd = readChunks({first + second + "data:z"});
  EXPECT_EQ(overfullAtEnd.error, ProviderError::decoding("sse_event_too_large"));

  // Empty data lines add their separators: an endless run of them cannot grow an event unbounded.
  QByteArray emptyLines;
  for (int i = 0; i < 1'000'002; ++i) emptyLines += "data:\n";
  auto runaway = readChunks({emptyLines + end});
  EXPECT_EQ(runaway.error, ProviderError::decoding("sse_event_too_large"));
}

TEST(SSEParser, ReadsEventsStreamedByAServer) {
  test::ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<test::ScriptedHttpServer::Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk("data: {\"t\":\"caf\xC3");
    exchange->sendChunk("\xA9\"}\r");
    exchange->sendChunk("\n\r\ndata: second\n");
    exchange->sendChunk("\ndata: [END]\n\n");
    // The connection stays open: the consumer's end, not the body's, ends the read.
  });
  auto transport = std::make_shared<URLSessionTransport>();
  auto task = [](std::shared_ptr<HTTPTransport> transport, QUrl url) -> QCoro::Task<std::vector<QByteArray>> {
    HTTPRequest request;
    request.url = url;
    auto response = co_await transport->send(request);
    std::vector<QByteArray> events;
    co_await SSEParser::read(std::move(response.body), [&events](QByteArray data) -> QCoro::Task<bool> {
      events.push_back(data);
      co_return data != "[END]";
    });
    co_return events;
  };
  const auto events = runTask(task(transport, server.url()), 5s);
  EXPECT_EQ(events, (std::vector<QByteArray>{"{\"t\":\"caf\xC3\xA9\"}", "second", "[END]"}));
}
