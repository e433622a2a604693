#include "Crypto/JCS.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace corvane {

namespace {

using Kind = JCS::Error::Kind;

// Values nested deeper than this are refused; the top-level value has depth 0.
constexpr std::size_t kMaxDepth = 511;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// Objects with more members than this check duplicates through a hash set.
constexpr std::size_t kLinearDuplicateScan = 48;

[[noreturn]] void fail(Kind kind) { throw JCS::Error(kind); }

[[noreturn]] void failString() {
  throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The string is not valid JSON text");
}

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isNumberByte(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUTF8(std::string &out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

// Writes one scalar the canonical way: the short escapes, \u00xx for other control characters,
// escaped quotation mark and backslash, everything else as raw UTF-8.
void appendQuotedScalar(std::string &out, char32_t scalar) {
  switch (scalar) {
  case 0x08: out += "\\b"; return;
  case 0x09: out += "\\t"; return;
  case 0x0A: out += "\\n"; return;
  case 0x0C: out += "\\f"; return;
  case 0x0D: out += "\\r"; return;
  case U'"': out += "\\\""; return;
  case U'\\': out += "\\\\"; return;
  default: break;
  }
  if (scalar < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(kHex[scalar >> 4]);
    out.push_back(kHex[scalar & 0xF]);
    return;
  }
  appendUTF8(out, scalar);
}

// Length of the well-formed UTF-8 sequence starting at `s` (lead byte >= 0x80), or 0.
std::size_t utf8SequenceLength(const unsigned char *s, const unsigned char *end) {
  const unsigned char lead = s[0];
  const std::size_t available = static_cast<std::size_t>(end - s);
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < available && s[i] >= low && s[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
  if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0; // no surrogates
  if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
  if (lead == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
  return 0;
}

// Orders two decoded (valid UTF-8) names by their UTF-16 code units. UTF-8 byte order equals code
// point order, which differs from UTF-16 order only where U+E000..U+FFFF (a single unit from
// 0xE000) meets the supplementary planes (surrogate units from 0xD800): their lead bytes EE and
// EF are moved above F0..F4. The first differing bytes of two names with a common prefix are
// always at the same position of a character, so comparing ranked bytes is enough.
bool utf16Less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    auto rank = [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte == 0xEE || byte == 0xEF ? byte + 0x10u : static_cast<unsigned>(byte);
    };
    return rank(a[i]) < rank(b[i]);
  }
  return a.size() < b.size();
}

void appendNumber(std::string &out, double value) {
  if (value == 0) {
    out.push_back('0');
    return;
  }
  if (!std::isfinite(value)) fail(Kind::unsupportedNumber);
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // Shortest round-trip digits, closest to the exact value: "d[.ddd]e±x".
  char buffer[40];
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  const char *const end = written.ptr;
  char digits[20];
  int k = 0;
  const char *p = buffer;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p; // 'e'
  const bool negativeExponent = *p == '-';
  ++p; // sign
  int exponent = 0;
  const auto parsed = std::from_chars(p, end, exponent);
  if (parsed.ec != std::errc()) fail(Kind::unsupportedNumber); // cannot happen for a finite double
  if (negativeExponent) exponent = -exponent;
  const int n = exponent + 1; // value = 0.digits × 10^n

  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    const int e = n - 1;
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    char exponentText[8];
    const auto exponentEnd = std::to_chars(std::begin(exponentText), std::end(exponentText), e < 0 ? -e : e).ptr;
    out.append(exponentText, exponentEnd);
  }
}

// Whether a number run that matches the JSON grammar but lies outside the double range is too
// large (rather than too small). Out-of-range runs have a decimal exponent beyond ±300, so the
// sign of the position of the first significant digit decides.
bool overflows(std::string_view run) {
  std::size_t i = run[0] == '-' ? 1 : 0;
  const std::size_t integerStart = i;
  while (i < run.size() && isDigit(run[i])) ++i;
  const std::size_t integerEnd = i;
  std::size_t fractionStart = integerEnd, fractionEnd = integerEnd;
  if (i < run.size() && run[i] == '.') {
    fractionStart = ++i;
    while (i < run.size() && isDigit(run[i])) ++i;
    fractionEnd = i;
  }
  // Exponent, saturated far beyond any digit count this parser can hold.
  constexpr std::int64_t kSaturation = std::int64_t{1} << 58;
  std::int64_t exponent = 0;
  if (i < run.size()) {
    ++i; // e or E
    bool negative = false;
    if (run[i] == '+' || run[i] == '-') negative = run[i++] == '-';
    for (; i < run.size() && exponent < kSaturation; ++i) exponent = exponent * 10 + (run[i] - '0');
    if (negative) exponent = -exponent;
  }
  // Scientific exponent of the first non-zero digit.
  for (std::size_t j = integerStart; j < integerEnd; ++j) {
    if (run[j] != '0') return static_cast<std::int64_t>(integerEnd - j - 1) + exponent > 0;
  }
  for (std::size_t j = fractionStart; j < fractionEnd; ++j) {
    if (run[j] != '0') return exponent - static_cast<std::int64_t>(j - fractionStart + 1) > 0;
  }
  return false;
}

// Canonical text is assembled from segments of one append-only buffer, linked into chains. A
// chain is the text of one value or member in output order; sorting an object's members relinks
// their chains instead of copying their text, so the cost stays linear in the input size however
// deep the nesting is. An object's braces and commas are written to the buffer where they stand
// in the input, and segments that meet in the buffer merge when linked, so text that is already
// in canonical order ends up as a single segment.
struct Segment {
  std::size_t offset;
  std::size_t length;
  std::size_t next;
};

struct Chain {
  std::size_t head = kNone;
  std::size_t tail = kNone;
};

struct Member {
  std::size_t keyOffset; // decoded name in Parser::keys_
  std::size_t keyLength;
  Chain text;            // quoted name, ":" and the value
  bool omitted;
};

class Parser {
public:
  explicit Parser(std::string_view input) : p_(input.data()), end_(input.data() + input.size()) {
    out_.reserve(input.size() + 16);
    segments_.reserve(input.size() / 16 + 16);
  }

  // Parses one complete document. With `omitting`, the top level must be an object and its
  // member named `omittedKey` is left out.
  std::string run(bool omitting, std::string_view omittedKey) {
    omittedKey_ = omittedKey;
    if (omitting) {
      skipWhitespace();
      if (p_ == end_ || *p_ != '{') fail(Kind::invalidJSON);
    }
    for (;;) {
      // A value at depth frames_.size().
      if (frames_.size() > kMaxDepth) fail(Kind::invalidJSON);
      skipWhitespace();
      if (p_ == end_) fail(Kind::invalidJSON);
      bool opened = false;
      switch (*p_) {
      case '"':
        string(false);
        break;
      case '[':
        ++p_;
        skipWhitespace();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          emit("[]");
        } else {
          emit("[");
          frames_.push_back(Frame{});
          opened = true;
        }
        break;
      case '{':
        ++p_;
        skipWhitespace();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          emit("{}");
        } else {
          openObject(omitting && frames_.empty());
          memberName();
          opened = true;
        }
        break;
      case 't': literal("true"); break;
      case 'f': literal("false"); break;
      case 'n': literal("null"); break;
      default: number(); break;
      }
      if (opened) continue;
      // The value is complete: close every container that ends here, until one wants another
      // value or the document ends.
      bool more = false;
      while (!more && !frames_.empty()) {
        Frame &frame = frames_.back();
        skipWhitespace();
        if (!frame.isObject) {
          if (p_ != end_ && *p_ == ',') {
            ++p_;
            emit(",");
            more = true;
          } else if (p_ != end_ && *p_ == ']') {
            ++p_;
            emit("]");
            frames_.pop_back();
          } else {
            fail(Kind::invalidJSON);
          }
        } else {
          members_.back().text = cur_;
          if (p_ != end_ && *p_ == ',') {
            ++p_;
            commas_.push_back(out_.size());
            out_.push_back(',');
            memberName();
            more = true;
          } else if (p_ != end_ && *p_ == '}') {
            ++p_;
            closeObject();
          } else {
            fail(Kind::invalidJSON);
          }
        }
      }
      if (!more) break;
    }
    skipWhitespace();
    if (p_ != end_) fail(Kind::invalidJSON);
    return assemble();
  }

private:
  struct KeyHash {
    const Parser *parser;
    std::size_t operator()(std::size_t member) const { return std::hash<std::string_view>{}(parser->key(member)); }
  };
  struct KeyEqual {
    const Parser *parser;
    bool operator()(std::size_t a, std::size_t b) const { return parser->key(a) == parser->key(b); }
  };
  using KeySet = std::unordered_set<std::size_t, KeyHash, KeyEqual>;

  struct Frame {
    bool isObject = false;
    // Objects only.
    Chain enclosing;              // resumed when the object closes
    std::size_t brace = 0;        // offset of "{" in out_
    std::size_t firstMember = 0;  // in members_
    std::size_t firstKeyByte = 0; // in keys_
    std::size_t firstComma = 0;   // in commas_
    bool omits = false;
    std::unique_ptr<KeySet> seen; // once the object is large
  };

  std::string_view key(std::size_t member) const {
    const Member &m = members_[member];
    return std::string_view(keys_).substr(m.keyOffset, m.keyLength);
  }

  void skipWhitespace() {
    while (p_ != end_ && isWhitespace(*p_)) ++p_;
  }

  // Makes the current chain end in a segment that ends at the end of the buffer, so text
  // appended to the buffer belongs to that chain.
  void openTail() {
    if (cur_.tail != kNone) {
      const Segment &tail = segments_[cur_.tail];
      if (tail.offset + tail.length == out_.size()) return;
    }
    segments_.push_back(Segment{out_.size(), 0, kNone});
    link(Chain{segments_.size() - 1, segments_.size() - 1});
  }

  // Appends buffer text that was written outside any chain.
  void linkText(std::size_t offset, std::size_t length) {
    if (cur_.tail != kNone) {
      Segment &tail = segments_[cur_.tail];
      if (tail.offset + tail.length == offset) {
        tail.length += length;
        return;
      }
    }
    segments_.push_back(Segment{offset, length, kNone});
    link(Chain{segments_.size() - 1, segments_.size() - 1});
  }

  void emit(std::string_view text) {
    openTail();
    out_.append(text);
    segments_[cur_.tail].length += text.size();
  }

  void link(Chain chain) {
    if (cur_.tail == kNone) {
      cur_ = chain;
      return;
    }
    Segment &tail = segments_[cur_.tail];
    const Segment &head = segments_[chain.head];
    if (tail.offset + tail.length == head.offset) {
      // Adjacent in the buffer: merge the head into the tail.
      tail.length += head.length;
      tail.next = head.next;
      if (chain.head != chain.tail) cur_.tail = chain.tail;
    } else {
      tail.next = chain.head;
      cur_.tail = chain.tail;
    }
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      fail(Kind::invalidJSON);
    }
    p_ += word.size();
    emit(word);
  }

  void number() {
    const char *const start = p_;
    while (p_ != end_ && isNumberByte(*p_)) ++p_;
    const std::string_view run(start, static_cast<std::size_t>(p_ - start));
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the whole run.
    std::size_t i = 0;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < run.size() && isDigit(run[i])) ++i;
      return i > from;
    };
    if (i < run.size() && run[i] == '-') ++i;
    if (i < run.size() && run[i] == '0') {
      ++i;
    } else if (!(i < run.size() && run[i] >= '1' && run[i] <= '9' && digits())) {
      fail(Kind::invalidJSON);
    }
    if (i < run.size() && run[i] == '.') {
      ++i;
      if (!digits()) fail(Kind::invalidJSON);
    }
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
      ++i;
      if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
      if (!digits()) fail(Kind::invalidJSON);
    }
    if (i != run.size()) fail(Kind::invalidJSON);

    double value = 0;
    const auto result = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
      if (overflows(run)) fail(Kind::unsupportedNumber);
      value = 0; // below the smallest subnormal: zero, as ECMAScript reads it
    } else if (result.ec != std::errc() || result.ptr != run.data() + run.size() || !std::isfinite(value)) {
      fail(Kind::unsupportedNumber);
    }
    openTail();
    const std::size_t before = out_.size();
    appendNumber(out_, value);
    segments_[cur_.tail].length += out_.size() - before;
  }

  // Parses a string at the position (on its opening quotation mark), writes its canonical text
  // to the current chain and, for a member name, its decoded text to keys_.
  void string(bool isName) {
    const char *const open = p_;
    const char *close = open + 1;
    for (;;) {
      while (close < end_ && *close != '"' && *close != '\\') ++close;
      if (close >= end_) fail(Kind::invalidJSON);
      if (*close == '"') break;
      close += 2; // a backslash hides the byte after it
    }
    p_ = close + 1;

    openTail();
    const std::size_t before = out_.size();
    out_.push_back('"');
    const auto *s = reinterpret_cast<const unsigned char *>(open + 1);
    const auto *const end = reinterpret_cast<const unsigned char *>(close);
    while (s < end) {
      const unsigned char c = *s;
      if (c >= 0x20 && c < 0x80 && c != '\\') {
        const unsigned char *r = s + 1;
        while (r < end && *r >= 0x20 && *r < 0x80 && *r != '\\' && *r != '"') ++r;
        // A raw quotation mark cannot occur before the closing one; only ASCII text is copied.
        const std::string_view plain(reinterpret_cast<const char *>(s), static_cast<std::size_t>(r - s));
        out_.append(plain);
        if (isName) keys_.append(plain);
        s = r;
      } else if (c >= 0x80) {
        const std::size_t length = utf8SequenceLength(s, end);
        if (length == 0) failString();
        const std::string_view sequence(reinterpret_cast<const char *>(s), length);
        out_.append(sequence);
        if (isName) keys_.append(sequence);
        s += length;
      } else if (c == '\\') {
        char32_t scalar = 0;
        s = escape(s, end, scalar);
        appendQuotedScalar(out_, scalar);
        if (isName) appendUTF8(keys_, scalar);
      } else {
        failString(); // raw control byte
      }
    }
    out_.push_back('"');
    segments_[cur_.tail].length += out_.size() - before;
  }

  // Decodes the escape at `s` (on the backslash); returns the position after it.
  static const unsigned char *escape(const unsigned char *s, const unsigned char *end, char32_t &scalar) {
    // The closing quotation mark is never the byte right after a backslash, so s[1] exists.
    switch (s[1]) {
    case '"': scalar = U'"'; return s + 2;
    case '\\': scalar = U'\\'; return s + 2;
    case '/': scalar = U'/'; return s + 2;
    case 'b': scalar = 0x08; return s + 2;
    case 'f': scalar = 0x0C; return s + 2;
    case 'n': scalar = 0x0A; return s + 2;
    case 'r': scalar = 0x0D; return s + 2;
    case 't': scalar = 0x09; return s + 2;
    case 'u': break;
    default: failString();
    }
    auto unit = [&](const unsigned char *at) -> int {
      if (end - at < 4) return -1;
      int value = 0;
      for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(static_cast<char>(at[i]));
        if (digit < 0) return -1;
        value = value * 16 + digit;
      }
      return value;
    };
    const int first = unit(s + 2);
    if (first < 0) failString();
    if (first >= 0xDC00 && first <= 0xDFFF) failString(); // low surrogate alone
    if (first < 0xD800 || first > 0xDBFF) {
      scalar = static_cast<char32_t>(first);
      return s + 6;
    }
    if (end - s < 12 || s[6] != '\\' || s[7] != 'u') failString();
    const int second = unit(s + 8);
    if (second < 0xDC00 || second > 0xDFFF) failString();
    scalar = 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
    return s + 12;
  }

  void openObject(bool omits) {
    Frame frame;
    frame.isObject = true;
    frame.enclosing = cur_;
    frame.brace = out_.size();
    frame.firstMember = members_.size();
    frame.firstKeyByte = keys_.size();
    frame.firstComma = commas_.size();
    frame.omits = omits;
    frames_.push_back(std::move(frame));
    out_.push_back('{');
  }

  // Parses a member name and its colon, starting the member's own chain.
  void memberName() {
    skipWhitespace();
    if (p_ == end_ || *p_ != '"') fail(Kind::invalidJSON);
    cur_ = Chain{};
    const std::size_t keyOffset = keys_.size();
    string(true);
    skipWhitespace();
    if (p_ == end_ || *p_ != ':') fail(Kind::invalidJSON);
    ++p_;
    emit(":");

    Frame &frame = frames_.back();
    const std::string_view name = std::string_view(keys_).substr(keyOffset);
    members_.push_back(Member{keyOffset, name.size(), Chain{}, frame.omits && name == omittedKey_});
    const std::size_t index = members_.size() - 1;
    const std::size_t count = index - frame.firstMember;
    if (count < kLinearDuplicateScan) {
      for (std::size_t other = frame.firstMember; other < index; ++other) {
        if (key(other) == name) fail(Kind::duplicateKey);
      }
      return;
    }
    if (!frame.seen) {
      frame.seen = std::make_unique<KeySet>(count * 2, KeyHash{this}, KeyEqual{this});
      for (std::size_t other = frame.firstMember; other < index; ++other) frame.seen->insert(other);
    }
    if (!frame.seen->insert(index).second) fail(Kind::duplicateKey);
  }

  void closeObject() {
    Frame &frame = frames_.back();
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.firstMember);
    std::sort(first, members_.end(), [this](const Member &a, const Member &b) {
      return utf16Less(std::string_view(keys_).substr(a.keyOffset, a.keyLength),
                       std::string_view(keys_).substr(b.keyOffset, b.keyLength));
    });
    const std::size_t closingBrace = out_.size();
    out_.push_back('}');
    // The separators reuse the commas of the input, in input order: when the members were in
    // canonical order already, every piece meets its neighbour in the buffer.
    cur_ = Chain{};
    linkText(frame.brace, 1);
    std::size_t comma = frame.firstComma;
    bool firstKept = true;
    for (auto it = first; it != members_.end(); ++it) {
      if (it->omitted) continue;
      if (!firstKept) linkText(commas_[comma++], 1);
      link(it->text);
      firstKept = false;
    }
    linkText(closingBrace, 1);
    const Chain object = cur_;
    cur_ = frame.enclosing;
    link(object);
    members_.erase(first, members_.end());
    keys_.resize(frame.firstKeyByte);
    commas_.resize(frame.firstComma);
    frames_.pop_back();
  }

  std::string assemble() {
    if (cur_.head == cur_.tail && segments_[cur_.head].offset == 0) {
      out_.resize(segments_[cur_.head].length);
      return std::move(out_);
    }
    std::size_t total = 0;
    for (std::size_t s = cur_.head; s != kNone; s = segments_[s].next) total += segments_[s].length;
    std::string result;
    result.reserve(total);
    for (std::size_t s = cur_.head; s != kNone; s = segments_[s].next) {
      result.append(out_, segments_[s].offset, segments_[s].length);
    }
    return result;
  }

  const char *p_;
  const char *const end_;
  std::string_view omittedKey_;
  std::string out_;
  std::vector<Segment> segments_;
  Chain cur_;
  std::string keys_;
  std::vector<Member> members_;
  std::vector<std::size_t> commas_; // offsets in out_ of the open objects' commas
  std::vector<Frame> frames_;
};

void checkFinite(const JSON &root) {
  std::vector<const JSON *> pending{&root};
  while (!pending.empty()) {
    const JSON *value = pending.back();
    pending.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) {
      throw std::invalid_argument("A number that is not finite cannot be written as JSON");
    }
    if (value->is_structured()) {
      for (const auto &child : *value) pending.push_back(&child);
    }
  }
}

// The canonical bytes of a JSON value written straight from the tree: the same bytes as writing
// the value out as text and canonicalising that text, without the text in between. Each returns
// false where the text route has a failure to report (a string that is not UTF-8, nesting past
// the limit, a top level that is not an object when a member is omitted); the caller then takes
// that route, so failures stay exactly as they were.
bool isUTF8(std::string_view text) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const auto *const end = s + text.size();
  while (s < end) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    const std::size_t length = utf8SequenceLength(s, end);
    if (length == 0) return false;
    s += length;
  }
  return true;
}

bool writeCanonicalString(std::string &out, std::string_view text) {
  out.push_back('"');
  const auto *const begin = reinterpret_cast<const unsigned char *>(text.data());
  const auto *const end = begin + text.size();
  const auto *run = begin; // start of the bytes not yet copied
  for (const auto *s = begin; s < end;) {
    const unsigned char c = *s;
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(s, end);
      if (length == 0) return false;
      s += length;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(s - run));
      appendQuotedScalar(out, c);
      run = ++s;
    } else {
      ++s;
    }
  }
  out.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
  return true;
}

// About the size of the canonical bytes (exact for text without escapes, an upper bound for
// most numbers), so that the output is allocated once.
std::size_t estimatedSize(const JSON &value, std::size_t depth = 0) {
  if (depth > kMaxDepth) return 0;
  switch (value.type()) {
  case JSON::value_t::string: return value.get_ref<const std::string &>().size() + 2;
  case JSON::value_t::array: {
    std::size_t size = 2;
    for (const JSON &element : value) size += estimatedSize(element, depth + 1) + 1;
    return size;
  }
  case JSON::value_t::object: {
    std::size_t size = 2;
    for (const auto &member : value.get_ref<const JSON::object_t &>()) {
      size += member.first.size() + 4 + estimatedSize(member.second, depth + 1);
    }
    return size;
  }
  case JSON::value_t::number_integer:
  case JSON::value_t::number_unsigned:
  case JSON::value_t::number_float: return 24;
  default: return 5;
  }
}

bool writeCanonical(std::string &out, const JSON &value, std::size_t depth, const std::string_view *omittedKey) {
  if (depth > kMaxDepth) return false;
  switch (value.type()) {
  case JSON::value_t::null: out += "null"; return true;
  case JSON::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
  // Integers go through a double, as reading their text back does.
  case JSON::value_t::number_integer: appendNumber(out, static_cast<double>(value.get<std::int64_t>())); return true;
  case JSON::value_t::number_unsigned: appendNumber(out, static_cast<double>(value.get<std::uint64_t>())); return true;
  case JSON::value_t::number_float: appendNumber(out, value.get<double>()); return true;
  case JSON::value_t::string: return writeCanonicalString(out, value.get_ref<const std::string &>());
  case JSON::value_t::array: {
    out.push_back('[');
    bool first = true;
    for (const JSON &element : value) {
      if (!first) out.push_back(',');
      first = false;
      if (!writeCanonical(out, element, depth + 1, nullptr)) return false;
    }
    out.push_back(']');
    return true;
  }
  case JSON::value_t::object: {
    const auto &members = value.get_ref<const JSON::object_t &>();
    std::vector<const JSON::object_t::value_type *> sorted;
    sorted.reserve(members.size());
    for (const auto &member : members) {
      if (!isUTF8(member.first)) return false;
      if (omittedKey && member.first == *omittedKey) continue;
      sorted.push_back(&member);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) { return utf16Less(a->first, b->first); });
    out.push_back('{');
    bool first = true;
    for (const auto *member : sorted) {
      if (!first) out.push_back(',');
      first = false;
      writeCanonicalString(out, member->first);
      out.push_back(':');
      if (!writeCanonical(out, member->second, depth + 1, nullptr)) return false;
    }
    out.push_back('}');
    return true;
  }
  default: return false;
  }
}

} // namespace

const char *JCS::Error::what() const noexcept {
  switch (kind_) {
  case Kind::invalidJSON: return "invalidJSON";
  case Kind::unsupportedNumber: return "unsupportedNumber";
  case Kind::duplicateKey: return "duplicateKey";
  }
  return "invalidJSON";
}

std::string JCS::canonicalize(std::string_view json) { return Parser(json).run(false, {}); }

std::string JCS::canonicalize(std::string_view json, std::string_view omittingTopLevelKey) {
  return Parser(json).run(true, omittingTopLevelKey);
}

std::string JCS::number(double value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

std::string JCS::canonicalizeValue(const JSON &value, const std::string_view *omittingTopLevelKey) {
  checkFinite(value);
  std::string out;
  out.reserve(estimatedSize(value));
  const bool written = omittingTopLevelKey ? value.is_object() && writeCanonical(out, value, 0, omittingTopLevelKey)
                                           : writeCanonical(out, value, 0, nullptr);
  if (written) return out;
  const std::string text = encode(value);
  return omittingTopLevelKey ? canonicalize(text, *omittingTopLevelKey) : canonicalize(std::string_view(text));
}

std::string JCS::encode(const JSON &value) {
  checkFinite(value);
  return value.dump(-1, ' ', false, JSON::error_handler_t::strict);
}

} // namespace corvane
