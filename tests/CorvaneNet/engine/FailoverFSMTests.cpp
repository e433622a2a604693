/*
 * Exercises the failover state machine that walks an ordered candidate list for one request. Each
 * test builds a machine from a Scenario, feeds it timed events through handle, and checks the
 * returned action, the phase, the trace entries written and the cooldown map left behind. Every
 * time is an offset from one fixed instant, so expected latencies and formatted times are exact.
 * The transition table crosses each phase with each event kind. The later tests pin skips,
 * deadlines, the request window, free-pool gating, failure classification, Retry-After parsing and
 * the JSON form of events and candidates.
 */
#include "Engine/FailoverFSM.h"

#include "Net/Cooldown.h"
#include "Models/WireDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using Kind = FSMEvent::Kind;

namespace {

// Base instant for every test time. Offsets from it give predictable wire text, for example
// at(1500ms) formats as "2025-06-01T12:00:01.500Z".
const FSMTime kT0 = *WireDate::parse("2025-06-01T12:00:00.000Z");

FSMTime at(std::chrono::milliseconds offset) { return kT0 + offset; }

// Own-key candidate (byokPaid, provider tier, no index entry). A given blocked reason is reported
// as that skip reason unless an active cooldown is found first (see FreePoolSkipReasons).
Candidate keyed(ProviderID provider, std::string model, std::optional<SkipReason> blocked = std::nullopt) {
  return Candidate{provider, std::move(model), PoolSource::byokPaid, PrivacyTier::provider, std::nullopt, blocked};
}

// Free-cloud candidate with public tier. Whether it is tried depends on the manifest leg, the
// platform, the consent and the privacy flag.
Candidate freeLeg(ProviderID provider, std::string model) {
  return Candidate{provider, std::move(model), PoolSource::freeCloud, PrivacyTier::public_};
}

// One manifest leg with model "auto", so free candidates built with "auto" match it. ttfbMS is the
// leg's first-byte allowance, which becomes the attempt deadline (5000 for rizeduzo below).
FreeRouteLeg leg(ProviderID id, bool enabled, bool corsOK, std::vector<Platform> platforms, std::int64_t ttfbMS) {
  FreeRouteLeg leg;
  leg.id = id;
  leg.enabled = enabled;
  leg.model = "auto";
  leg.corsOK = corsOK;
  leg.platforms = std::move(platforms);
  leg.ttfbTimeoutMS = ttfbMS;
  return leg;
}

// Three legs: rizeduzo is enabled and CORS-capable, yet it is still kill-switched on server. kilo
// is enabled without CORS and allows 12 s. pollinations is disabled, so it always skips with
// killSwitch. A scenario consent other than "2025-05" skips free legs with consentMissing.
FreeRouteManifest manifest() {
  FreeRouteManifest m;
  m.consentVersion = "2025-05";
  m.legs = {
      leg(ProviderID::rizeduzo, true, true, {Platform::web, Platform::macos, Platform::ios, Platform::server}, 5000),
      leg(ProviderID::kilo, true, false, {Platform::web, Platform::macos}, 12000),
      leg(ProviderID::pollinations, false, true, {Platform::web, Platform::macos}, 4000),
  };
  return m;
}

// Defaults are macOS, current consent, no privacy requirement, no cooldowns and creation at kT0.
// machine({kThree}) sets only the candidates.
struct Scenario {
  std::vector<Candidate> candidates;
  Platform platform = Platform::macos;
  std::optional<std::string> consent = std::string("2025-05");
  bool privacyRequired = false;
  // Maps "provider:model" to a wire-format expiry. Expired or unreadable values do not block a
  // candidate.
  std::map<std::string, std::string> cooldowns = {};
  FSMTime created = kT0;
};

FailoverFSM machine(Scenario s) {
  return FailoverFSM(std::move(s.candidates), manifest(), s.platform, s.created, std::move(s.consent),
                     s.privacyRequired, std::move(s.cooldowns));
}

// FSMEvent's positional arguments are kind, time, HTTP status, error code, Retry-After text and
// skip reason, as the JSON test shows.
FSMEvent event(Kind kind, std::chrono::milliseconds offset) { return FSMEvent(kind, at(offset)); }
FSMEvent httpError(int status, std::chrono::milliseconds offset, std::optional<std::string> retryAfter = std::nullopt) {
  return FSMEvent(Kind::error, at(offset), status, std::nullopt, std::move(retryAfter));
}
FSMEvent codedError(std::string code, std::chrono::milliseconds offset) {
  return FSMEvent(Kind::error, at(offset), std::nullopt, std::move(code));
}
FSMEvent skip(SkipReason reason, std::chrono::milliseconds offset) {
  return FSMEvent(Kind::skip, at(offset), std::nullopt, std::nullopt, std::nullopt, reason);
}

// Formats with milliseconds, so wire(0ms) ends in ".000Z".
std::string wire(std::chrono::milliseconds offset) { return WireDate::format(at(offset)); }

// Three usable own-key candidates. After a retryable failure of m1 the machine moves to m2, and
// the cooldown key is "groq:m1".
const std::vector<Candidate> kThree = {keyed(ProviderID::groq, "m1"), keyed(ProviderID::openai, "m2"),
                                       keyed(ProviderID::anthropic, "m3")};

} // namespace

// MARK: - Transition table

TEST(FailoverFSM, TransitionTable) {
  // Machines brought into each phase with three usable candidates.
  struct Phase {
    const char *name;
    // A factory rather than a stored machine, so each event is applied to a fresh machine in that
    // phase.
    std::function<FailoverFSM()> make;
  };
  // Reaching each phase: exhausted comes from starting an empty list, partial from a 503 after the
  // first byte, failed_fatal from a 401 before any byte, and cancelled from a cancel while idle.
  const std::vector<Phase> phases = {
      {"idle", [] { return machine({kThree}); }},
      {"attempt", [] { auto m = machine({kThree}); m.handle(event(Kind::start, 0ms)); return m; }},
      {"streaming", [] { auto m = machine({kThree}); m.handle(event(Kind::start, 0ms)); m.handle(event(Kind::firstByte, 100ms)); return m; }},
      {"succeeded", [] { auto m = machine({kThree}); m.handle(event(Kind::start, 0ms)); m.handle(event(Kind::success, 100ms)); return m; }},
      {"exhausted", [] { auto m = machine({}); m.handle(event(Kind::start, 0ms)); return m; }},
      {"partial", [] { auto m = machine({kThree}); m.handle(event(Kind::start, 0ms)); m.handle(event(Kind::firstByte, 100ms)); m.handle(httpError(503, 200ms)); return m; }},
      {"cancelled", [] { auto m = machine({kThree}); m.handle(event(Kind::cancel, 0ms)); return m; }},
      {"failed_fatal", [] { auto m = machine({kThree}); m.handle(event(Kind::start, 0ms)); m.handle(httpError(401, 100ms)); return m; }},
  };
  struct Event {
    const char *name;
    FSMEvent event;
  };
  // Same event, but with a time text that does not parse. The table expects no phase change and no
  // entry in any phase.
  FSMEvent unparsable(Kind::start, kT0);
  unparsable.at = "yesterday";
  const std::vector<Event> events = {
      {"start", event(Kind::start, 1000ms)},
      {"success", FSMEvent(Kind::success, at(1000ms), 200)},
      {"error 503", httpError(503, 1000ms)},
      {"cancel", event(Kind::cancel, 1000ms)},
      {"skip with reason", skip(SkipReason::noKey, 1000ms)},
      {"skip without reason", event(Kind::skip, 1000ms)},
      {"first byte", event(Kind::firstByte, 1000ms)},
      {"timeout", event(Kind::timeoutTTFB, 1000ms)},
      {"unparsable time", unparsable},
  };
  // Expected phase after each event (columns as in `events`), and how many entries it writes.
  struct Row {
    std::vector<FSMPhase> after;
    std::vector<int> entries;
  };
  using P = FSMPhase;
  // Only the three non-final phases have rows. The loop treats every other phase as final: nothing
  // changes it and nothing is written. In attempt, a 503 moves to the next of three candidates, so
  // the phase stays attempt after one entry. A skip without a reason is ignored there.
  const std::map<std::string, Row> expected = {
      {"idle", {{P::attempt, P::idle, P::idle, P::cancelled, P::idle, P::idle, P::idle, P::idle, P::idle},
                {0, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"attempt", {{P::attempt, P::succeeded, P::attempt, P::cancelled, P::attempt, P::attempt, P::streaming, P::attempt, P::attempt},
                   {0, 1, 1, 1, 1, 0, 0, 1, 0}}},
      // A time-out while streaming is a stall before any text: it fails over like a first-byte time-out.
      {"streaming", {{P::streaming, P::succeeded, P::partial, P::cancelled, P::streaming, P::streaming, P::streaming, P::attempt, P::streaming},
                     {0, 1, 1, 1, 0, 0, 0, 1, 0}}},
  };
  // Every phase is crossed with every event: 8 × 9 cases, each on its own machine.
  for (const auto &phase : phases) {
    for (std::size_t e = 0; e < events.size(); ++e) {
      SCOPED_TRACE(std::string(phase.name) + " + " + events[e].name);
      auto m = phase.make();
      const FSMPhase before = m.phase();
      const auto entriesBefore = m.trace().size();
      const auto action = m.handle(events[e].event);
      // Defaults used when the phase has no row.
      FSMPhase wantPhase = before;
      int wantEntries = 0;
      if (auto row = expected.find(phase.name); row != expected.end()) {
        wantPhase = row->second.after[e];
        wantEntries = row->second.entries[e];
      }
      // Compared through rawValue, so a mismatch prints the underlying values.
      EXPECT_EQ(rawValue(m.phase()), rawValue(wantPhase));
      EXPECT_EQ(static_cast<int>(m.trace().size() - entriesBefore), wantEntries);
      // The action always mirrors the phase.
      switch (m.phase()) {
      case FSMPhase::idle: EXPECT_EQ(action, FSMAction::idle()); break;
      case FSMPhase::streaming: EXPECT_EQ(action, FSMAction::streaming()); break;
      // Attempt actions carry a candidate and a deadline, so only their kind is compared here.
      case FSMPhase::attempt: EXPECT_EQ(action.kind(), FSMAction::Kind::attempt); break;
      default: EXPECT_EQ(action, FSMAction::finished(m.phase()));
      }
    }
  }
}

// MARK: - Edge cases

TEST(FailoverFSM, EmptyListIsExhaustedAndCancelBeforeStartWritesNothing) {
  // No candidates: start goes straight to exhausted without a trace entry, since nothing was tried
  // or skipped.
  auto empty = machine({});
  EXPECT_EQ(empty.handle(event(Kind::start, 0ms)), FSMAction::finished(FSMPhase::exhausted));
  EXPECT_TRUE(empty.trace().empty());

  // Cancel before start ends the machine without an entry, because no attempt was open.
  auto early = machine({kThree});
  EXPECT_EQ(early.handle(event(Kind::cancel, 0ms)), FSMAction::finished(FSMPhase::cancelled));
  EXPECT_TRUE(early.trace().empty());
  // A final machine takes nothing more, not even a start.
  EXPECT_EQ(early.handle(event(Kind::start, 10ms)), FSMAction::finished(FSMPhase::cancelled));
}

// Latency runs from the attempt's start, not from the first byte: the cancel at 1250 ms gives
// 1250, not 950.
TEST(FailoverFSM, CancelWhileStreamingRecordsLatency) {
  auto m = machine({kThree});
  m.handle(event(Kind::start, 0ms));
  EXPECT_EQ(m.handle(event(Kind::firstByte, 300ms)), FSMAction::streaming());
  EXPECT_EQ(m.handle(event(Kind::cancel, 1250ms)), FSMAction::finished(FSMPhase::cancelled));
  ASSERT_EQ(m.trace().size(), 1u);
  EXPECT_EQ(m.trace()[0].outcome, AttemptOutcome::cancelled);
  EXPECT_EQ(m.trace()[0].latencyMS, 1250);
  EXPECT_EQ(m.trace()[0].startedAt, wire(0ms));
}

// With six candidates only five real attempts are made. m5 is never tried and gets no cooldown.
TEST(FailoverFSM, SixUpstreamFailuresGiveFiveEntriesAndCooldowns) {
  std::vector<Candidate> six;
  for (int i = 0; i < 6; ++i) six.push_back(keyed(ProviderID::groq, "m" + std::to_string(i)));
  auto m = machine({six});
  auto action = m.handle(event(Kind::start, 0ms));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(action.kind(), FSMAction::Kind::attempt) << i;
    EXPECT_EQ(action.candidate().model, "m" + std::to_string(i));
    // Attempt i starts when attempt i−1 fails, at 1000·i ms, and fails at 1000·(i+1). Each latency
    // is therefore 1000, and each 503 cooldown ends 30 s after the failure (i=0 gives 31000 ms).
    action = m.handle(httpError(503, std::chrono::milliseconds(1000 * (i + 1))));
  }
  EXPECT_EQ(action, FSMAction::finished(FSMPhase::exhausted));
  ASSERT_EQ(m.trace().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto &entry = m.trace()[i];
    EXPECT_EQ(entry.seq, i);
    EXPECT_EQ(entry.outcome, AttemptOutcome::errorRetryable);
    EXPECT_EQ(entry.errorCode, "upstream_5xx");
    EXPECT_EQ(entry.httpStatus, 503);
    EXPECT_EQ(entry.retryAfterS, std::nullopt);
    EXPECT_EQ(entry.latencyMS, 1000);
    EXPECT_EQ(entry.startedAt, wire(std::chrono::milliseconds(1000 * i)));
    EXPECT_EQ(m.cooldowns().at("groq:m" + std::to_string(i)), wire(std::chrono::milliseconds(1000 * (i + 1) + 30000)));
  }
  EXPECT_EQ(m.cooldowns().count("groq:m5"), 0u);
}

// Skips do not count toward the five attempts. "cool" (cooling until 30 s) and the pollinations
// leg (disabled) are skipped at selection time 0, and nokey is skipped by event. Five timeouts
// then reach the cap before "expired" or "garbled".
TEST(FailoverFSM, SkipsDoNotUseUpAttempts) {
  Scenario s;
  // The entries for "expired" and "garbled" never matter here. ExpiredOrUnreadableCooldowns covers
  // them.
  s.cooldowns = {{"groq:cool", wire(30s)}, {"groq:expired", wire(0ms)}, {"groq:garbled", "soon"}};
  s.candidates = {keyed(ProviderID::groq, "cool"), freeLeg(ProviderID::pollinations, "auto"),
                  keyed(ProviderID::openai, "nokey")};
  for (int i = 0; i < 5; ++i) s.candidates.push_back(keyed(ProviderID::groq, "f" + std::to_string(i)));
  s.candidates.push_back(keyed(ProviderID::groq, "expired"));
  s.candidates.push_back(keyed(ProviderID::groq, "garbled"));
  auto m = machine(s);
  auto action = m.handle(event(Kind::start, 0ms));
  ASSERT_EQ(action.kind(), FSMAction::Kind::attempt);
  EXPECT_EQ(action.candidate().model, "nokey");
  action = m.handle(skip(SkipReason::noKey, 50ms));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(action.kind(), FSMAction::Kind::attempt) << i;
    EXPECT_EQ(action.candidate().model, "f" + std::to_string(i));
    action = m.handle(event(Kind::timeoutTTFB, std::chrono::milliseconds(1000 * (i + 1))));
  }
  EXPECT_EQ(action, FSMAction::finished(FSMPhase::exhausted));
  // cooldown, kill_switch, no_key, then five timeouts; "expired" and "garbled" are never reached.
  ASSERT_EQ(m.trace().size(), 8u);
  EXPECT_EQ(m.trace()[0].skipReason, SkipReason::cooldown);
  EXPECT_EQ(m.trace()[0].startedAt, wire(0ms));
  EXPECT_EQ(m.trace()[1].skipReason, SkipReason::killSwitch);
  EXPECT_EQ(m.trace()[2].outcome, AttemptOutcome::skipped);
  EXPECT_EQ(m.trace()[2].skipReason, SkipReason::noKey);
  // A skip entry keeps its attempt's start and has no latency.
  EXPECT_EQ(m.trace()[2].startedAt, wire(0ms));  // the attempt's own start
  EXPECT_EQ(m.trace()[2].latencyMS, std::nullopt);
  // The following candidate is chosen at the skip event's time.
  EXPECT_EQ(m.trace()[3].startedAt, wire(50ms));  // selected by the skip event
  for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(m.trace()[i].outcome, AttemptOutcome::timeoutTTFB);
}

// A cooldown ending exactly at the start time no longer blocks, and the text "soon" cannot be read
// as a time. Both candidates are therefore tried.
TEST(FailoverFSM, ExpiredOrUnreadableCooldownsAreIgnored) {
  Scenario s;
  s.cooldowns = {{"groq:a", wire(0ms)}, {"groq:b", "soon"}};
  s.candidates = {keyed(ProviderID::groq, "a"), keyed(ProviderID::groq, "b")};
  auto m = machine(s);
  EXPECT_EQ(m.handle(event(Kind::start, 0ms)).candidate().model, "a");
  EXPECT_EQ(m.handle(codedError("network", 10ms)).candidate().model, "b");
}

TEST(FailoverFSM, FirstByteExactlyAtTheDeadlineIsATimeout) {
  Scenario s;
  s.candidates = {freeLeg(ProviderID::rizeduzo, "auto"), keyed(ProviderID::groq, "m")};
  auto m = machine(s);
  const auto first = m.handle(event(Kind::start, 0ms));
  ASSERT_EQ(first.kind(), FSMAction::Kind::attempt);
  // Deadline = attempt start + the leg's ttfbTimeoutMS: 0 + 5000.
  EXPECT_EQ(first.deadline(), at(5000ms));  // the leg's allowance
  // The owner's own time text without milliseconds: the next selection uses the formatted time.
  FSMEvent late(Kind::firstByte, kT0);
  // Time text without milliseconds still parses. It equals the 5000 ms deadline, so this first
  // byte counts as a timeout.
  late.at = "2025-06-01T12:00:05Z";
  const auto next = m.handle(late);
  ASSERT_EQ(next.kind(), FSMAction::Kind::attempt);
  EXPECT_EQ(next.candidate().model, "m");
  // The next attempt starts at 5000 ms. The own-key candidate has no leg, so it gets 8 s: 5000 +
  // 8000 = 13000.
  EXPECT_EQ(next.deadline(), at(13000ms));  // no leg: 8 seconds
  ASSERT_EQ(m.trace().size(), 1u);
  EXPECT_EQ(m.trace()[0].outcome, AttemptOutcome::timeoutTTFB);
  EXPECT_EQ(m.trace()[0].errorCode, "timeout_ttfb");
  EXPECT_EQ(m.trace()[0].latencyMS, 5000);
  // A first-byte timeout cools for 15 s from the failure: 5000 + 15000 = 20000 ms.
  EXPECT_EQ(m.cooldowns().at("rizeduzo:auto"), wire(20000ms));
  // One millisecond earlier streams.
  auto m2 = machine({{keyed(ProviderID::groq, "m")}});
  m2.handle(event(Kind::start, 0ms));
  // 7999 ms is before the 8000 ms deadline, so the stream begins.
  EXPECT_EQ(m2.handle(event(Kind::firstByte, 7999ms)), FSMAction::streaming());
  // The next attempt's startedAt is the formatted time of the late first byte.
  m.handle(event(Kind::success, 6000ms));
  EXPECT_EQ(m.trace()[1].startedAt, "2025-06-01T12:00:05.000Z");
}

// The request window is 60 s from the later of construction and start: max(0, 10000) + 60000 =
// 70000, and max(0, −5000) + 60000 = 60000.
TEST(FailoverFSM, RequestWindow) {
  struct Case {
    const char *name;
    std::chrono::milliseconds startAt;
    std::chrono::milliseconds windowEnd;
  };
  const Case cases[] = {{"start after construction", 10000ms, 70000ms},
                        {"start before construction", -5000ms, 60000ms}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.candidates = {keyed(ProviderID::groq, "a"), freeLeg(ProviderID::kilo, "auto"), keyed(ProviderID::groq, "c"),
                    keyed(ProviderID::groq, "d")};
    auto m = machine(s);
    m.handle(event(Kind::start, c.startAt));
    // Fail 5 seconds before the window closes: the kilo leg allows 12 s, the window caps it.
    const auto next = m.handle(codedError("network", c.windowEnd - 5000ms));
    ASSERT_EQ(next.kind(), FSMAction::Kind::attempt);
    EXPECT_EQ(next.candidate().provider, ProviderID::kilo);
    EXPECT_EQ(next.deadline(), at(c.windowEnd));
    // A failure at the end of the window selects nothing more, and lists nothing more.
    EXPECT_EQ(m.handle(codedError("network", c.windowEnd)), FSMAction::finished(FSMPhase::exhausted));
    EXPECT_EQ(m.trace().size(), 2u);
  }
}

// Gating order shown by these cases: a privacy requirement wins over CORS and consent, and consent
// wins over cooldown. Server is kill-switched even when listed. Own-key candidates bypass every
// free-pool check, but for them a cooldown is reported before a blocked reason.
TEST(FailoverFSM, FreePoolSkipReasons) {
  struct Case {
    const char *name;
    Candidate candidate;
    Platform platform;
    std::optional<std::string> consent;
    bool privacyRequired;
    std::map<std::string, std::string> cooldowns = {};
    // nullopt: the candidate is expected to be tried.
    std::optional<SkipReason> reason;  // none: tried
  };
  const auto kilo = freeLeg(ProviderID::kilo, "auto");
  const auto rizeduzo = freeLeg(ProviderID::rizeduzo, "auto");
  const std::map<std::string, std::string> kiloCooling = {{"kilo:auto", wire(60s)}};
  const std::vector<Case> cases = {
      {"web without cors", kilo, Platform::web, "2025-05", false, {}, SkipReason::corsBlocked},
      {"same leg on macos", kilo, Platform::macos, "2025-05", false, {}, std::nullopt},
      {"server although listed", rizeduzo, Platform::server, "2025-05", false, {}, SkipReason::killSwitch},
      {"platform not listed", kilo, Platform::ios, "2025-05", false, {}, SkipReason::killSwitch},
      {"disabled leg", freeLeg(ProviderID::pollinations, "auto"), Platform::macos, "2025-05", false, {}, SkipReason::killSwitch},
      {"no leg", freeLeg(ProviderID::groq, "x"), Platform::macos, "2025-05", false, {}, SkipReason::killSwitch},
      {"no consent", kilo, Platform::macos, std::nullopt, false, {}, SkipReason::consentMissing},
      {"old consent", kilo, Platform::macos, "2025-04", false, {}, SkipReason::consentMissing},
      {"consent before cooldown", kilo, Platform::macos, std::nullopt, false, kiloCooling, SkipReason::consentMissing},
      {"privacy first", kilo, Platform::web, std::nullopt, true, {}, SkipReason::privacyRequired},
      {"cooling free leg", kilo, Platform::macos, "2025-05", false, kiloCooling, SkipReason::cooldown},
      {"own key ignores free-pool tests", keyed(ProviderID::kilo, "auto"), Platform::server, std::nullopt, true, {}, std::nullopt},
      {"cooldown before blocked", keyed(ProviderID::kilo, "auto", SkipReason::capBlocked), Platform::macos, std::nullopt, false, kiloCooling, SkipReason::cooldown},
      {"blocked", keyed(ProviderID::kilo, "auto", SkipReason::priceUnknown), Platform::macos, std::nullopt, false, {}, SkipReason::priceUnknown},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.candidates = {c.candidate};
    s.platform = c.platform;
    s.consent = c.consent;
    s.privacyRequired = c.privacyRequired;
    s.cooldowns = c.cooldowns;
    auto m = machine(s);
    const auto action = m.handle(event(Kind::start, 0ms));
    // The only candidate is skipped, so start ends exhausted with one skip entry and no latency.
    if (c.reason) {
      EXPECT_EQ(action, FSMAction::finished(FSMPhase::exhausted));
      ASSERT_EQ(m.trace().size(), 1u);
      EXPECT_EQ(m.trace()[0].outcome, AttemptOutcome::skipped);
      EXPECT_EQ(m.trace()[0].skipReason, c.reason);
      EXPECT_EQ(m.trace()[0].latencyMS, std::nullopt);
    } else {
      EXPECT_EQ(action.kind(), FSMAction::Kind::attempt);
      EXPECT_TRUE(m.trace().empty());
    }
  }
}

// Failure mapping: 401/403 are fatal auth, and other unhandled statuses such as 400 and 505 are
// fatal bad_request. 429 is rate_limited with Retry-After (default 45 s), 5xx is upstream_5xx with
// 30 s, and network is 15 s. Any failure after the first byte ends in partial and is fatal, though
// a 5xx still sets a cooldown.
TEST(FailoverFSM, FailureOutcomes) {
  struct Case {
    const char *name;
    bool streaming;
    FSMEvent failure;
    AttemptOutcome outcome;
    std::string code;
    std::optional<double> retryAfterS;
    std::optional<std::chrono::seconds> cooldown;
    // attempt means the machine moved on to the next candidate.
    FSMPhase phase;  // attempt: moved on to the next candidate
  };
  const std::vector<Case> cases = {
      {"401 is fatal", false, httpError(401, 2000ms), AttemptOutcome::errorFatal, "auth", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"403 is fatal", false, httpError(403, 2000ms), AttemptOutcome::errorFatal, "auth", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"400 is fatal", false, httpError(400, 2000ms), AttemptOutcome::errorFatal, "bad_request", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"505 is fatal", false, httpError(505, 2000ms), AttemptOutcome::errorFatal, "bad_request", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"429 with 120", false, httpError(429, 2000ms, "120"), AttemptOutcome::errorRetryable, "rate_limited", 120.0, 120s, FSMPhase::attempt},
      {"429 without value", false, httpError(429, 2000ms), AttemptOutcome::errorRetryable, "rate_limited", 45.0, 45s, FSMPhase::attempt},
      {"500", false, httpError(500, 2000ms), AttemptOutcome::errorRetryable, "upstream_5xx", std::nullopt, 30s, FSMPhase::attempt},
      {"network", false, codedError("network", 2000ms), AttemptOutcome::errorRetryable, "network", std::nullopt, 15s, FSMPhase::attempt},
      {"nothing known", false, event(Kind::error, 2000ms), AttemptOutcome::errorRetryable, "network", std::nullopt, 15s, FSMPhase::attempt},
      {"empty response", false, codedError("empty_response", 2000ms), AttemptOutcome::errorFatal, "empty_response", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"content filter with status", false, FSMEvent(Kind::error, at(2000ms), 503, "content_filter"), AttemptOutcome::errorFatal, "content_filter", std::nullopt, std::nullopt, FSMPhase::failedFatal},
      {"status decides over code", false, FSMEvent(Kind::error, at(2000ms), 502, "overloaded"), AttemptOutcome::errorRetryable, "upstream_5xx", std::nullopt, 30s, FSMPhase::attempt},
      {"503 while streaming", true, httpError(503, 2000ms), AttemptOutcome::errorFatal, "upstream_5xx", std::nullopt, 30s, FSMPhase::partial},
      {"401 while streaming", true, httpError(401, 2000ms), AttemptOutcome::errorFatal, "auth", std::nullopt, std::nullopt, FSMPhase::partial},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine({kThree});
    m.handle(event(Kind::start, 0ms));
    if (c.streaming) m.handle(event(Kind::firstByte, 500ms));
    const auto action = m.handle(c.failure);
    EXPECT_EQ(rawValue(m.phase()), rawValue(c.phase));
    if (c.phase == FSMPhase::attempt) {
      EXPECT_EQ(action.candidate().model, "m2");
    } else {
      EXPECT_EQ(action, FSMAction::finished(c.phase));
    }
    ASSERT_EQ(m.trace().size(), 1u);
    const auto &entry = m.trace()[0];
    EXPECT_EQ(entry.outcome, c.outcome);
    EXPECT_EQ(entry.errorCode, c.code);
    // The entry keeps the event's raw status, which is nullopt when the event had none.
    EXPECT_EQ(entry.httpStatus, c.failure.httpStatus);
    EXPECT_EQ(entry.retryAfterS, c.retryAfterS);
    EXPECT_EQ(entry.latencyMS, 2000);
    if (c.cooldown) {
      // Expiry = failure time + cooldown. For "429 with 120" that is 2000 ms + 120 s, which is
      // wire(122000ms).
      EXPECT_EQ(m.cooldowns().at("groq:m1"), WireDate::format(at(2000ms) + *c.cooldown));
    } else {
      EXPECT_TRUE(m.cooldowns().empty());
    }
  }
}

TEST(FailoverFSM, SuccessWithoutFirstByteAndIgnoredEvents) {
  auto m = machine({kThree});
  m.handle(event(Kind::start, 0ms));
  // A skip without a reason leaves the attempt running.
  EXPECT_EQ(m.handle(event(Kind::skip, 10ms)).candidate().model, "m1");
  // Success may come without a first byte. It ends in succeeded with latency 900 ms.
  EXPECT_EQ(m.handle(FSMEvent(Kind::success, at(900ms), 200)), FSMAction::finished(FSMPhase::succeeded));
  ASSERT_EQ(m.trace().size(), 1u);
  EXPECT_EQ(m.trace()[0].outcome, AttemptOutcome::ok);
  EXPECT_EQ(m.trace()[0].httpStatus, 200);
  EXPECT_EQ(m.trace()[0].latencyMS, 900);
  // An event dated before the attempt's start gives latency 0.
  auto m2 = machine({kThree});
  m2.handle(event(Kind::start, 1000ms));
  // Success at 400 ms after a start at 1000 ms would be negative, so latency is clamped to 0.
  m2.handle(event(Kind::success, 400ms));
  EXPECT_EQ(m2.trace()[0].latencyMS, 0);
}

// Missing, blank, negative or unreadable values give 45 s. Surrounding whitespace is trimmed,
// results are at least 1 and at most 300, and fractions round up. HTTP-date, RFC 850, asctime and
// wire times count seconds from kT0: 12:01:30 is 90 s, and 20 minutes is 1200 s, capped to 300.
TEST(FailoverFSM, RetryAfterSeconds) {
  struct Case {
    const char *name;
    std::optional<std::string> value;
    std::int64_t seconds;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, 45},
      {"empty", "", 45},
      {"blank", " \t\r\n ", 45},
      {"seven with blanks", "  7 \r\n", 7},
      {"zero", "0", 1},
      {"fraction rounds up", "2.1", 3},
      {"just under the ceiling", "299.5", 300},
      {"large", "100000", 300},
      {"negative", "-5", 45},
      {"word", "soon", 45},
      {"http date ahead", "Sun, 01 Jun 2025 12:01:30 GMT", 90},
      {"http date past", "Sun, 01 Jun 2025 11:00:00 GMT", 1},
      {"rfc 850 ahead", "Sunday, 01-Jun-25 12:00:10 GMT", 10},
      {"asctime ahead", "Sun Jun  1 12:00:20 2025", 20},
      {"wire time 20 minutes ahead", "2025-06-01T12:20:00.000Z", 300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The string_view points into c.value, which outlives the call.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(Cooldown::retryAfterSeconds(value, kT0), c.seconds);
  }
}

// classify returns the error code and an optional cooldown in seconds. A status takes precedence
// over the code: 429 with "network" gives rate_limited with its own Retry-After of 3. Statuses
// outside the handled ranges, even 200, count as bad_request without a cooldown.
TEST(FailoverFSM, ClassificationTable) {
  struct Case {
    FSMEvent event;
    FailoverFSM::Classification expected;
  };
  const std::vector<Case> cases = {
      {event(Kind::timeoutTTFB, 0ms), {"timeout_ttfb", 15}},
      {codedError("content_filter", 0ms), {"content_filter", std::nullopt}},
      {codedError("network", 0ms), {"network", 15}},
      {codedError("unsupported_provider", 0ms), {"unsupported_provider", std::nullopt}},
      {event(Kind::error, 0ms), {"network", 15}},
      {FSMEvent(Kind::error, kT0, 429, "network", "3"), {"rate_limited", 3}},
      {httpError(504, 0ms), {"upstream_5xx", 30}},
      {httpError(499, 0ms), {"bad_request", std::nullopt}},
      {httpError(200, 0ms), {"bad_request", std::nullopt}},
  };
  for (const auto &c : cases) {
    // Each case is labelled with its event's JSON, so a failing row can be identified.
    SCOPED_TRACE(dumpJSON(c.event.toJSON()));
    EXPECT_EQ(FailoverFSM::classify(c.event, kT0), c.expected);
  }
}

// MARK: - Records

TEST(FailoverFSM, EventAndCandidateJSON) {
  // Key order is type, at, reason, http_status, error_code, retry_after. The fully populated event
  // must survive a round trip unchanged.
  const FSMEvent full(Kind::firstByte, at(1500ms), 429, "rate", "12", SkipReason::noKey);
  EXPECT_EQ(dumpJSON(full.toJSON()),
            R"({"type":"first_byte","at":"2025-06-01T12:00:01.500Z","reason":"no_key","http_status":429,"error_code":"rate","retry_after":"12"})");
  EXPECT_EQ(FSMEvent::fromJSON(full.toJSON()), full);
  // Absent optional fields are left out entirely.
  EXPECT_EQ(dumpJSON(event(Kind::timeoutTTFB, 0ms).toJSON()), R"({"type":"timeout_ttfb","at":"2025-06-01T12:00:00.000Z"})");

  ModelIndexEntry entry;
  entry.id = "groq/m";
  entry.name = "M";
  Candidate withAll{ProviderID::groq, "m", PoolSource::byokFree, PrivacyTier::provider, entry, SkipReason::capBlocked};
  const auto json = withAll.toJSON();
  std::vector<std::string> keys;
  // The key order is read back by iteration, so the check relies on the JSON object keeping
  // insertion order.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // Keys follow provider, model, index, blocked, pool_source, privacy_tier. A missing index or
  // blocked value is omitted (next check).
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "model", "index", "blocked", "pool_source", "privacy_tier"}));
  EXPECT_EQ(Candidate::fromJSON(json), withAll);
  EXPECT_EQ(dumpJSON(keyed(ProviderID::groq, "m").toJSON()),
            R"({"provider":"groq","model":"m","pool_source":"byok_paid","privacy_tier":"provider"})");
  // Cooldown keys are "provider:model", the same form the cooldown maps above use.
  EXPECT_EQ(cooldownKey(ProviderID::groq, "llama-3.3-70b-versatile"), "groq:llama-3.3-70b-versatile");

  // Each event is missing "type", is missing "at", or has an unknown type, and each must throw
  // DecodingError.
  const char *bad[] = {R"({"at":"2025-06-01T12:00:00.000Z"})", R"({"type":"start"})",
                       R"({"type":"begin","at":"2025-06-01T12:00:00.000Z"})"};
  for (const char *text : bad) EXPECT_THROW(FSMEvent::fromJSON(parseJSON(text)), DecodingError) << text;
  // Each candidate lacks privacy_tier, has an unknown provider, or has an unknown blocked reason,
  // and each must be rejected.
  const char *badCandidates[] = {R"({"provider":"groq","model":"m","pool_source":"byok_paid"})",
                                 R"({"provider":"nobody","model":"m","pool_source":"byok_paid","privacy_tier":"public"})",
                                 R"({"provider":"groq","model":"m","pool_source":"byok_paid","privacy_tier":"public","blocked":"tired"})"};
  for (const char *text : badCandidates) EXPECT_THROW(Candidate::fromJSON(parseJSON(text)), DecodingError) << text;
}
