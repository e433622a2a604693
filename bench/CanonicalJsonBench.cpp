// Canonical JSON throughput: one receipt (what every signature and chain hash costs), a 1 MB
// document, and 1 MB nested 511 levels deep (which must cost about the same as the flat one).
#include "Crypto/JCS.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A receipt as it arrives from the wire: indented, members in declaration order.
const std::string kReceipt = R"({
  "receipt_version": "cv.v2",
  "id": "rcpt_01JXAMPLE0000000000000000",
  "kind": "orchestrated_child",
  "parent_id": "rcpt_01JPARENT00000000000000000",
  "children": ["rcpt_01JCHILDA000000000000000", "rcpt_01JCHILDB000000000000000"],
  "status": "ok",
  "platform": "macos",
  "route_mode": "auto_save",
  "created_at": "2025-06-01T12:00:00.000Z",
  "completed_at": "2025-06-01T12:00:01.250Z",
  "model_used": "llama-3.3-70b-versatile",
  "model_requested": "auto",
  "provider": "groq",
  "pool_source": "byok_free",
  "privacy_tier": "provider",
  "key_ref": {"mode": "device_only", "key_last4": "wxyz"},
  "usage": {"input_tokens": 1000, "output_tokens": 500, "source": "reported"},
  "provider_cost_usd": "0.00012",
  "cost_basis": "list_price",
  "saved_vs_flagship_usd": "0.01388",
  "flagship_reference": "anthropic/flagship-model",
  "latency_ms": 1250,
  "ttfb_ms": 310,
  "failover_trace": [
    {"index": 0, "provider": "openrouter", "model": "auto", "pool_source": "free_cloud",
     "outcome": "skipped", "skip_reason": "consent_missing", "at": "2025-06-01T12:00:00.001Z"},
    {"index": 1, "provider": "openrouter", "model": "meta-llama/llama-3.3-70b-instruct:free",
     "pool_source": "byok_free", "outcome": "error_retryable", "http_status": 429,
     "error_code": "rate_limited", "retry_after_s": 2.5, "latency_ms": 80, "at": "2025-06-01T12:00:00.002Z"},
    {"index": 2, "provider": "groq", "model": "llama-3.3-70b-versatile", "pool_source": "byok_free",
     "outcome": "ok", "http_status": 200, "latency_ms": 1100, "at": "2025-06-01T12:00:00.090Z"}
  ],
  "signer": {"kind": "device", "kid": "dev_01JXAMPLEKEY00000000000000"},
  "prev_hash": "0000000000000000000000000000000000000000000000000000000000000000",
  "sig": "kT1f3aLUdyo8aH0Jb0cY2mX7mYbQm6qCq3n9o8Yc6sGk2l7wQf0n3JmVh2dE9rT5uI1oP4aS6dF8gH0jK2lZ3xA"
})";

std::string largeDocument() {
  std::string text = "[";
  while (text.size() < (1u << 20)) {
    text += kReceipt;
    text += ",";
  }
  text += "1]";
  return text;
}

// 511 levels of objects, each with a long string member that sorts after the nested one.
std::string deepDocument() {
  const std::string padding(2048, 'x');
  std::string text;
  for (int i = 0; i < 511; ++i) text += R"({"z":")" + padding + R"(","a":)";
  text += "1";
  text.append(511, '}');
  return text;
}

void run(benchmark::State &state, const std::string &input) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::JCS::canonicalize(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_CanonicalizeReceipt(benchmark::State &state) { run(state, kReceipt); }
BENCHMARK(BM_CanonicalizeReceipt)->Unit(benchmark::kMicrosecond);

void BM_CanonicalizeLarge(benchmark::State &state) {
  static const std::string input = largeDocument();
  run(state, input);
}
BENCHMARK(BM_CanonicalizeLarge)->Unit(benchmark::kMillisecond);

void BM_CanonicalizeLargeDeep(benchmark::State &state) {
  static const std::string input = deepDocument();
  run(state, input);
}
BENCHMARK(BM_CanonicalizeLargeDeep)->Unit(benchmark::kMillisecond);

} // namespace
