#include "CoroHarness.h"
#include "FakeTransport.h"
#include "NetPrinters.h"

#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Platform/OneShot.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::FakeTransport;
using corvane::test::runTask;

namespace {

ProviderHTTP httpFor(const char *base, std::shared_ptr<FakeTransport> transport,
                     std::optional<const char *> customBase = std::nullopt) {
  ProviderHTTP http;
  http.baseURL = QUrl(QString::fromUtf8(base));
  http.transport = std::move(transport);
  if (customBase) http.allowedCustomBaseURL = QUrl(QString::fromUtf8(*customBase));
  return http;
}

template <typename T>
ProviderError errorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task), 5s);
  } catch (const ProviderError &error) {
    return error;
  }
  ADD_FAILURE() << "expected a ProviderError";
  return ProviderError::decoding("none");
}

QCoro::Task<QByteArray> sendAndRead(ProviderHTTP http, QString path, std::optional<QByteArray> body, HTTPHeaders headers) {
  auto response = co_await http.send(path, body, headers);
  co_return co_await ProviderHTTP::collectBody(std::move(response.body));
}

QCoro::Task<std::vector<std::string>> readDeltas(ProviderStream stream) {
  co_return co_await stream.deltas.collect();
}

} // namespace

TEST(ProviderHTTP, BuildsRequestsUnderTheBaseURL) {
  auto transport = std::make_shared<FakeTransport>();
  transport->setHandler([](const HTTPRequest &) { return FakeTransport::Reply::ok("{}"); });
  const auto http = httpFor("https://api.openai.com/v1", transport);
  EXPECT_EQ(http.urlFor(QStringLiteral("chat/completions")).toString(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
  EXPECT_EQ(httpFor("https://api.anthropic.com/v1/", transport).urlFor(QStringLiteral("messages")).toString(),
            QStringLiteral("https://api.anthropic.com/v1/messages"));
  EXPECT_EQ(http.urlFor(QStringLiteral("models")).toString(), QStringLiteral("https://api.openai.com/v1/models"));

  runTask(sendAndRead(http, QStringLiteral("chat/completions"), QByteArray(R"({"model":"m"})"),
                      {{"Authorization", "Bearer key"}, {"content-type", "text/plain"}, {"Accept", "text/event-stream"}}));
  runTask(sendAndRead(http, QStringLiteral("models"), std::nullopt, {{"Authorization", "Bearer key"}}));

  ASSERT_EQ(transport->sendCount(), 2);
  const HTTPRequest &post = transport->requests()[0];
  EXPECT_EQ(post.url.toString(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
  EXPECT_EQ(post.effectiveMethod(), "POST");
  EXPECT_EQ(post.body, QByteArray(R"({"model":"m"})"));
  EXPECT_EQ(post.header("Content-Type"), QByteArray("application/json")) << "the JSON type replaces the caller's";
  EXPECT_EQ(std::count_if(post.headers.begin(), post.headers.end(),
                          [](const auto &field) { return field.first.compare("content-type", Qt::CaseInsensitive) == 0; }),
            1);
  EXPECT_EQ(post.header("authorization"), QByteArray("Bearer key"));
  EXPECT_EQ(post.header("Accept"), QByteArray("text/event-stream"));
  EXPECT_EQ(post.timeout, 60s);

  const HTTPRequest &get = transport->requests()[1];
  EXPECT_EQ(get.effectiveMethod(), "GET");
  EXPECT_FALSE(get.body);
  EXPECT_FALSE(get.header("Content-Type"));
}

TEST(ProviderHTTP, RefusedRequestsAreNeverSent) {
  auto transport = std::make_shared<FakeTransport>();
  transport->setHandler([](const HTTPRequest &) { return FakeTransport::Reply::ok("{}"); });
  const std::pair<const char *, std::optional<const char *>> refused[] = {
      {"https://evil.test/v1", std::nullopt},
      {"http://api.openai.com/v1", std::nullopt},
      {"https://api.openai.com:8443/v1", std::nullopt},
      {"http://127.0.0.1:8080/v1", std::nullopt},                    // loopback outside the two ports
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8081/v1"},      // not the approved custom endpoint
      {"https://llm.example.test/v1", "https://other.example.test/v1"},
  };
  for (const auto &[base, custom] : refused) {
    EXPECT_EQ(errorOf(httpFor(base, transport, custom).send(QStringLiteral("chat/completions"), QByteArray("{}"), {})),
              ProviderError::decoding("egress_blocked"))
        << base;
  }
  EXPECT_EQ(transport->sendCount(), 0);

  runTask(sendAndRead(httpFor("http://127.0.0.1:8080/v1", transport, "http://127.0.0.1:8080/v1"),
                      QStringLiteral("chat/completions"), QByteArray("{}"), {}));
  runTask(sendAndRead(httpFor("https://llm.example.test/v1", transport, "https://llm.example.test/v1"),
                      QStringLiteral("models"), std::nullopt, {}));
  runTask(sendAndRead(httpFor("http://127.0.0.1:11434/v1", transport), QStringLiteral("models"), std::nullopt, {}));
  EXPECT_EQ(transport->sendCount(), 3);
}

TEST(ProviderHTTP, FailureStatusesBecomeHTTPErrorsWithoutReadingTheBody) {
  auto transport = std::make_shared<FakeTransport>();
  const auto http = httpFor("https://api.groq.com/openai/v1", transport);
  struct Case {
    FakeTransport::Reply reply;
    ProviderError expected;
  };
  const Case cases[] = {
      {FakeTransport::Reply::withStatus(429, "slow down", {{"Retry-After", "30"}}), ProviderError::http(429, 30.0)},
      {FakeTransport::Reply::withStatus(429, "slow down", {{"retry-after", "soon"}}), ProviderError::http(429, 45.0)},
      {FakeTransport::Reply::withStatus(503, "busy"), ProviderError::http(503)},
      {FakeTransport::Reply::withStatus(302, "moved", {{"Location", "https://evil.test/"}}), ProviderError::http(302)},
      {FakeTransport::Reply::withStatus(199), ProviderError::http(199)},
      {FakeTransport::Reply::withStatus(300), ProviderError::http(300)},
      {FakeTransport::Reply::failing(ProviderError::network(URLError::timedOut)), ProviderError::network(URLError::timedOut)},
      {FakeTransport::Reply::failing(ProviderError::cancelled()), ProviderError::cancelled()},
  };
  for (const auto &c : cases) {
    transport->enqueue(c.reply);
    EXPECT_EQ(errorOf(http.send(QStringLiteral("chat/completions"), QByteArray("{}"), {})), c.expected);
  }
  test::drainEvents();
  EXPECT_EQ(transport->droppedBodies(), 6) << "every failure body is dropped unread";

  transport->enqueue(FakeTransport::Reply::withStatus(299, "fine"));
  EXPECT_EQ(runTask(sendAndRead(http, QStringLiteral("x"), std::nullopt, {})), "fine");
}

TEST(ProviderHTTP, ModelList) {
  auto transport = std::make_shared<FakeTransport>();
  const auto http = httpFor("https://openrouter.ai/api/v1", transport);

  transport->enqueue(FakeTransport::Reply::ok(R"({"object":"list","data":[{"id":"b","owned_by":"x"},{"id":""},{"id":"b"}]})"));
  EXPECT_EQ(runTask(http.models({{"Authorization", "Bearer k"}})), (std::vector<std::string>{"b", "", "b"}));
  EXPECT_EQ(transport->requests().back().url.toString(), QStringLiteral("https://openrouter.ai/api/v1/models"));
  EXPECT_EQ(transport->requests().back().effectiveMethod(), "GET");

  FakeTransport::Reply split;
  split.chunks = {R"({"data":[{"id":"m)", R"(1"}]})"};
  transport->enqueue(split);
  EXPECT_EQ(runTask(http.models({})), (std::vector<std::string>{"m1"}));

  for (const char *body : {"not json", "[]", R"({"data":{}})", R"({"models":[]})", R"({"data":[{"name":"x"}]})",
                           R"({"data":[{"id":5}]})", R"({"data":["x"]})", ""}) {
    transport->enqueue(FakeTransport::Reply::ok(body));
    EXPECT_EQ(errorOf(http.models({})), ProviderError::decoding("invalid_model_list")) << body;
  }

  // The 4,000,000-byte cap: exactly at the cap is read (and then judged as JSON); one byte more is not.
  FakeTransport::Reply atCap;
  const QByteArray json = R"({"data":[]})";
  const QByteArray padding(4'000'000 - json.size(), ' ');
  atCap.chunks = {padding.left(1'500'000), padding.mid(1'500'000) + json};
  transport->enqueue(atCap);
  EXPECT_EQ(runTask(http.models({})), std::vector<std::string>{});
  FakeTransport::Reply overCap = atCap;
  overCap.chunks.push_back(" ");
  transport->enqueue(overCap);
  EXPECT_EQ(errorOf(http.models({})), ProviderError::decoding("response_too_large"));

  FakeTransport::Reply broken;
  broken.chunks = {R"({"data":[)"};
  broken.bodyError = ProviderError::network(URLError::networkConnectionLost);
  transport->enqueue(broken);
  EXPECT_EQ(errorOf(http.models({})), ProviderError::network(URLError::networkConnectionLost));
  transport->enqueue(FakeTransport::Reply::withStatus(401, "no"));
  EXPECT_EQ(errorOf(http.models({})), ProviderError::http(401));
}

TEST(ProviderHTTP, StreamWrapsAProducer) {
  auto usage = std::make_shared<UsageAccumulator>();
  auto stream = ProviderHTTP::stream(HTTPResponseHead{200, {}, {}}, usage,
                                     [usage](AsyncStream<std::string>::Continuation sink, CancelToken) -> QCoro::Task<void> {
                                       sink.yield("Hel");
                                       usage->record(12, std::nullopt, "model-a");
                                       sink.yield("lo");
                                       usage->record(std::nullopt, 3, std::nullopt);
                                       co_return;
                                     });
  EXPECT_EQ(stream.response.statusCode, 200);
  EXPECT_EQ(runTask(readDeltas(std::move(stream))), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(usage->report(), (UsageReport{12, 3, "model-a"}));

  struct Case {
    std::exception_ptr thrown;
    ProviderError expected;
  };
  const Case failures[] = {
      {std::make_exception_ptr(ProviderError::decoding("invalid_completion")), ProviderError::decoding("invalid_completion")},
      {std::make_exception_ptr(ProviderError::network(URLError::networkConnectionLost)),
       ProviderError::network(URLError::networkConnectionLost)},
      {std::make_exception_ptr(CancelledError()), ProviderError::cancelled()},
      {std::make_exception_ptr(std::runtime_error("boom")), ProviderError::decoding("invalid_response")},
  };
  for (const auto &failure : failures) {
    std::vector<std::string> delivered;
    auto failing = ProviderHTTP::stream(HTTPResponseHead{200, {}, {}}, std::make_shared<UsageAccumulator>(),
                                        [thrown = failure.thrown](AsyncStream<std::string>::Continuation sink,
                                                                  CancelToken) -> QCoro::Task<void> {
                                          sink.yield("partial");
                                          std::rethrow_exception(thrown);
                                          co_return;
                                        });
    auto read = [](ProviderStream stream, std::vector<std::string> &out) -> QCoro::Task<void> {
      while (auto text = co_await stream.deltas.next()) out.push_back(*text);
    };
    EXPECT_EQ(errorOf(read(std::move(failing), delivered)), failure.expected);
    EXPECT_EQ(delivered, std::vector<std::string>{"partial"});
  }
}

TEST(ProviderHTTP, DroppingTheDeltasCancelsTheProducer) {
  auto observed = std::make_shared<CancelToken>();
  auto ended = std::make_shared<bool>(false);
  OneShot<void> release;
  {
    auto stream = ProviderHTTP::stream(HTTPResponseHead{200, {}, {}}, std::make_shared<UsageAccumulator>(),
                                       [observed, ended, release](AsyncStream<std::string>::Continuation sink,
                                                                  CancelToken token) -> QCoro::Task<void> {
                                         *observed = token;
                                         sink.yield("first");
                                         co_await release;
                                         *ended = !sink.yield("second");
                                       });
    EXPECT_FALSE(observed->isCancelled());
  }
  EXPECT_TRUE(observed->isCancelled());
  release.setValue();
  test::drainEvents();
  EXPECT_TRUE(*ended) << "the sink reports the consumer gone";
}

TEST(UsageAccumulator, KeepsTheLastUsableFigures) {
  UsageAccumulator usage;
  EXPECT_EQ(usage.report(), UsageReport{});
  usage.record(10, 5, "a");
  usage.record(-1, std::nullopt, "");
  EXPECT_EQ(usage.report(), (UsageReport{10, 5, "a"}));
  usage.record(0, 7, "b");
  EXPECT_EQ(usage.report(), (UsageReport{0, 7, "b"}));
}
