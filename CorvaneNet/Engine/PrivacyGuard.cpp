#include "Engine/PrivacyGuard.h"

#include "Platform/QtText.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <climits>
#include <optional>

namespace corvane {

namespace {

// Line terminators: LF, VT, FF, CR, NEL, LS, PS; "\R" matches any of them and CRLF as one line end.
#define CORVANE_LINE_END_CHARS "\\n\\x0b\\x0c\\r\\x{85}\\x{2028}\\x{2029}"
// At the end of the text, or before a final line end.
#define CORVANE_AT_END "(?=\\R?\\z)"
// A pre-encapsulation boundary's label run holds "-----" (a label followed by its closing
// dashes), tested without backtracking: runs of label characters with at most four dashes
// between them, then five dashes.
#define CORVANE_LABEL_THEN_DASHES "[A-Z0-9][A-Z0-9 ]*+(?:-{1,4}+[A-Z0-9 ]++)*+-----"

// The six patterns in scan order; `forRedaction` decides the form of the PEM pattern.
std::vector<PrivacyGuard::Pattern> buildPatterns(bool forRedaction) {
  using Pattern = PrivacyGuard::Pattern;
  std::vector<Pattern> list;
  list.reserve(6);
  if (forRedaction) {
    // PEM-armoured block: a pre-encapsulation boundary, then the shortest run up to the
    // post-encapsulation boundary with the same label, or up to the end of the text (before a
    // final line end) when there is none. The run is written as a possessive loop that stops
    // exactly where the shortest run would, so that long bodies need no backtracking.
    list.emplace_back("-----BEGIN (?=" CORVANE_LABEL_THEN_DASHES ")([A-Z0-9][A-Z0-9 -]*)-----"
                      "(?:[^-" CORVANE_LINE_END_CHARS "]++|(?!\\R?\\z)[" CORVANE_LINE_END_CHARS
                      "]|-(?!----END \\1-----))*+"
                      "(?:-----END \\1-----|" CORVANE_AT_END ")");
  } else {
    // A PEM pattern matches wherever a pre-encapsulation boundary stands (its run up to a closing
    // boundary or the end of the text always exists), so detection looks for the boundary alone.
    list.emplace_back("-----BEGIN " CORVANE_LABEL_THEN_DASHES);
  }
  // HTTP bearer credentials, in any letter case, after a word boundary.
  list.emplace_back("\\bBearer\\s++\\S++", /*caseless=*/true);
  // OpenAI secret keys.
  list.emplace_back("sk-[A-Za-z0-9_-]{16,}+");
  // The system's own tokens.
  list.emplace_back("cv_[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])");
  // xAI keys, Groq keys, GitHub tokens (personal access, OAuth, user-to-server, server-to-server,
  // refresh).
  list.emplace_back("(?:xai-|gsk_|gh[pousr]_)[A-Za-z0-9_-]{16,}+");
  // Google API keys.
  list.emplace_back("AIza[0-9A-Za-z_-]{35}(?![0-9A-Za-z_-])");
  return list;
}

#undef CORVANE_LINE_END_CHARS
#undef CORVANE_AT_END
#undef CORVANE_LABEL_THEN_DASHES

const std::vector<PrivacyGuard::Pattern> &detectionPatterns() {
  static const std::vector<PrivacyGuard::Pattern> list = buildPatterns(false);
  return list;
}

// What each thread matches with: a match context whose JIT stack may grow to 512 KB. Compiled
// code is shared and only read; stacks and contexts are not.
struct MatchScratch {
  pcre2_jit_stack *stack = pcre2_jit_stack_create(32 * 1024, 512 * 1024, nullptr);
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  // Room for the whole match only: where a pattern's groups do not fit, the engine still
  // reports the whole match.
  pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
  MatchScratch() {
    if (stack && context) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchScratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
  MatchScratch(const MatchScratch &) = delete;
  MatchScratch &operator=(const MatchScratch &) = delete;
};

MatchScratch &matchScratch() {
  thread_local MatchScratch scratch;
  return scratch;
}

// Texts longer than this are not scanned (they count as secret-like).
bool tooLongToScan(std::string_view text) { return text.size() > static_cast<std::size_t>(INT_MAX); }

// Length of the UTF-8 character starting at `offset` (1 at the end of the text).
std::size_t characterLength(std::string_view text, std::size_t offset) {
  std::size_t length = 1;
  while (offset + length < text.size() && (static_cast<unsigned char>(text[offset + length]) & 0xC0) == 0x80) ++length;
  return length;
}

// The text the patterns read: the input itself when it is valid UTF-8; otherwise a copy with
// every invalid sequence replaced by U+FFFD.
std::optional<std::string> sanitized(std::string_view text) {
  if (QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) return std::nullopt;
  return qtText(text).toStdString();
}

// One scan; the subject's UTF-8 is checked by the engine on the first match only.
bool scanText(const std::vector<PrivacyGuard::Pattern> &patterns, std::string_view text) {
  if (tooLongToScan(text)) return true;
  bool checkSubject = true;
  for (const auto &pattern : patterns) {
    const auto match = pattern.find(text, 0, checkSubject);
    // An engine error (a limit, a bad pattern, a bad subject) fails closed.
    if (match.engineError || match.found) return true;
    checkSubject = false;
  }
  return false;
}

// One pass: for each pattern in order, every match in the current text is replaced; `text` then
// views the new text, kept in `storage`. False when the engine fails on a pattern.
bool redactPass(const std::vector<PrivacyGuard::Pattern> &patterns, std::string_view &text, std::string &storage,
                bool &changed, bool &checkSubject) {
  for (const auto &pattern : patterns) {
    std::string out;
    std::size_t copied = 0;
    std::size_t offset = 0;
    bool replaced = false;
    while (offset <= text.size()) {
      const auto match = pattern.find(text, offset, checkSubject);
      if (match.engineError) return false;
      // The subject was checked by the first match; replacing whole matches keeps it valid.
      checkSubject = false;
      if (!match.found) break;
      out.append(text.substr(copied, match.start - copied));
      out.append(PrivacyGuard::kRedacted);
      copied = match.end;
      replaced = true;
      // Every pattern consumes at least one character; the guard keeps the loop finite anyway.
      offset = match.end > match.start ? match.end : match.end + characterLength(text, match.end);
    }
    if (!replaced) continue;
    out.append(text.substr(copied));
    storage = std::move(out);
    text = storage;
    changed = true;
  }
  return true;
}

// A pass can bring a secret shape to light that the pass itself could not see: a token whose
// pattern refuses a longer run of key characters matches once a later pattern has replaced the
// rest of that run. Passes repeat until one changes nothing, so the output never holds
// secret-like text and redacting it again changes nothing; text that still changes after this
// many passes is withheld whole.
constexpr int kMaxRedactPasses = 8;

} // namespace

PrivacyGuard::Pattern::Pattern(std::string_view source, bool caseless) {
  std::uint32_t options = PCRE2_UTF;
  if (caseless) options |= PCRE2_CASELESS | PCRE2_UCP;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &errorCode,
                                   &errorOffset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    const int length = pcre2_get_error_message(errorCode, message, sizeof message);
    error_ = length > 0 ? std::string(reinterpret_cast<const char *>(message), static_cast<std::size_t>(length))
                        : std::string("the pattern does not compile");
    return;
  }
  // Compiled to machine code now, once, so that later concurrent matches only read it. Where
  // that is not available the interpreter answers the same.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = std::shared_ptr<const void>(code, [](const void *compiled) {
    pcre2_code_free(static_cast<pcre2_code *>(const_cast<void *>(compiled)));
  });
}

PrivacyGuard::Pattern::Match PrivacyGuard::Pattern::find(std::string_view text, std::size_t offset,
                                                         bool checkSubject) const {
  Match result;
  if (!code_) {
    result.engineError = true;
    return result;
  }
  const auto *code = static_cast<const pcre2_code *>(code_.get());
  MatchScratch &scratch = matchScratch();
  if (!scratch.data || !scratch.context) {
    result.engineError = true;
    return result;
  }
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                             checkSubject ? 0 : PCRE2_NO_UTF_CHECK, scratch.data, scratch.context);
  if (rc == PCRE2_ERROR_NOMATCH) return result;
  if (rc < 0) {
    result.engineError = true;
    return result;
  }
  const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(scratch.data);
  result.found = true;
  result.start = ovector[0];
  result.end = ovector[1];
  return result;
}

const std::vector<PrivacyGuard::Pattern> &PrivacyGuard::patterns() {
  static const std::vector<Pattern> list = buildPatterns(true);
  return list;
}

bool PrivacyGuard::scan(const std::vector<Pattern> &patterns, std::string_view text) {
  return scanText(patterns, text);
}

std::string PrivacyGuard::redact(const std::vector<Pattern> &patterns, std::string_view text) {
  if (tooLongToScan(text)) return std::string(kRedacted);
  // The input is copied only when nothing in it is replaced.
  std::string storage;
  bool replacedAny = false;
  bool checkSubject = true;
  for (int pass = 0; pass < kMaxRedactPasses; ++pass) {
    bool changed = false;
    if (!redactPass(patterns, text, storage, changed, checkSubject)) return std::string(kRedacted);
    if (!changed) return replacedAny ? std::move(storage) : std::string(text);
    replacedAny = true;
    if (tooLongToScan(text)) return std::string(kRedacted);
  }
  return std::string(kRedacted);
}

bool PrivacyGuard::hasSecretLikeText(std::string_view text) {
  if (tooLongToScan(text)) return true;
  const auto replaced = sanitized(text);
  return scanText(detectionPatterns(), replaced ? std::string_view(*replaced) : text);
}

PrivacyGuard::CheckResult PrivacyGuard::check(std::string_view text) {
  if (hasSecretLikeText(text)) return CheckResult{false, std::string(kSecretLikeReason)};
  return CheckResult{true, std::nullopt};
}

std::string PrivacyGuard::redact(std::string_view text) {
  if (tooLongToScan(text)) return std::string(kRedacted);
  const auto replaced = sanitized(text);
  return redact(patterns(), replaced ? std::string_view(*replaced) : text);
}

bool PrivacyGuard::revealsKey(std::string_view text, std::string_view key) {
  if (key.empty() || text.empty()) return false;
  const std::size_t run = std::min(kKeyRunBytes, key.size());
  if (text.size() < run) return false;
  for (std::size_t start = 0; start + run <= key.size(); ++start) {
    if (text.find(key.substr(start, run)) != std::string_view::npos) return true;
  }
  return false;
}

} // namespace corvane
