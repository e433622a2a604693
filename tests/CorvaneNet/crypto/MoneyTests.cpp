/*
 * Checks the two fixed-point money types and the saving written into receipts. USDAtoms holds
 * unsigned amounts with eight decimal places and USDMicros signed amounts with six; both must
 * parse only plain digit text and format to the shortest spelling. Every Money test runs once per
 * value from test::localeParams(), so the tables also show whether a locale-dependent separator or
 * digit leaks in.
 */
#include "Candidates/USDAtoms.h"
#include "Engine/ReceiptBuilder.h"
#include "Ledger/LedgerError.h"
#include "Ledger/USDMicros.h"

#include "LocaleGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

using namespace corvane;

namespace {
// The largest atom count, printed as 184467440737.09551615 because one dollar is 100,000,000
// atoms.
constexpr std::uint64_t kMaxAtoms = std::numeric_limits<std::uint64_t>::max();
// The largest micro count, 9223372036854.775807 dollars at 1,000,000 micros per dollar.
constexpr std::int64_t kMaxMicros = std::numeric_limits<std::int64_t>::max();
} // namespace

class Money : public test::LocaleTest {};

// Only digits are accepted, with an optional dot followed by one to eight digits, and leading
// zeros are allowed. Each of these is refused: one atom past the maximum, a ninth decimal, a sign,
// an exponent, surrounding whitespace and a comma.
TEST_P(Money, AtomsParse) {
  const struct {
    const char *text;
    std::optional<std::uint64_t> atoms;
  } cases[] = {
      {"0", 0},
      {"1", 100'000'000},
      {"0.5", 50'000'000},
      {"007.10", 710'000'000},
      {"0.00000001", 1},
      {"00000000000000000000000001", 100'000'000},
      {"184467440737.09551615", kMaxAtoms},
      {"184467440737.09551616", std::nullopt},
      {"184467440738", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1.2.3", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e5", std::nullopt},
      {" 1", std::nullopt},
      {"1\r\n", std::nullopt},
      {"1,5", std::nullopt},
      {"0.123456789", std::nullopt},
      {"\xef\xbc\x91", std::nullopt}, // fullwidth digit one
  };
  for (const auto &c : cases) EXPECT_EQ(USDAtoms::parse(c.text), c.atoms) << '"' << c.text << '"';
}

TEST_P(Money, AtomsFormat) {
  const struct {
    std::uint64_t atoms;
    const char *text;
  } cases[] = {
      {0, "0"},
      {1, "0.00000001"},
      {150'000'000, "1.5"},
      {10'000'000, "0.1"},
      {100'000'000, "1"},
      {12'345'678'900, "123.456789"},
      {kMaxAtoms, "184467440737.09551615"},
  };
  // Trailing fractional zeros and a then-bare dot are dropped, so 12,345,678,900 atoms prints as
  // 123.456789 and 100,000,000 as 1.
  for (const auto &c : cases) EXPECT_EQ(USDAtoms::format(c.atoms), c.text);
}

TEST_P(Money, AtomsRoundTripOverRandomValues) {
  std::mt19937_64 random(20250601);
  for (int i = 0; i < 100'000; ++i) {
    // Mix full-range values with small ones, whose fractions have trailing zeros.
    const std::uint64_t atoms = i % 2 ? random() : random() % 1'000'000'000;
    const std::string text = USDAtoms::format(atoms);
    ASSERT_EQ(USDAtoms::parse(text), atoms) << text;
    // Formatting the parsed value again must give the same text, so format's output is the one
    // spelling that parse maps back.
    ASSERT_EQ(USDAtoms::format(*USDAtoms::parse(text)), text);
  }
}

// Up to eight decimals are read, and any non-zero remainder below one micro rounds up. For
// example, 1.23456789 is 1,234,567.89 micros and becomes 1,234,568, and 0.0000001 becomes 1.
// Refusal throws LedgerError with Kind::invalidMoney instead of returning an empty value.
TEST_P(Money, MicrosParse) {
  const struct {
    const char *text;
    std::optional<std::int64_t> micros; // absent: invalidMoney
  } cases[] = {
      {"0", 0},
      {"1.5", 1'500'000},
      {"0.0000001", 1},
      {"0.00000099", 1},
      {"0.00000000", 0},
      {"2.00000010", 2'000'001},
      {"1.23456789", 1'234'568},
      {"0.99999999", 1'000'000},
      {"007.1", 7'100'000},
      {"9223372036854.775807", kMaxMicros},
      {"9223372036854.775808", std::nullopt},
      {"9223372036854.77580701", std::nullopt}, // rounds up past the maximum
      {"9223372036855", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.123456789", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto &c : cases) {
    if (c.micros) {
      EXPECT_EQ(USDMicros::parse(c.text), *c.micros) << c.text;
    } else {
      try {
        (void)USDMicros::parse(c.text);
        ADD_FAILURE() << '"' << c.text << "\" was accepted";
      } catch (const LedgerError &error) {
        EXPECT_EQ(error, LedgerError(LedgerError::Kind::invalidMoney)) << c.text;
      }
    }
  }
}

TEST_P(Money, MicrosFormat) {
  const struct {
    std::int64_t micros;
    const char *text;
  } cases[] = {
      {0, "0"},
      {1, "0.000001"},
      {1'500'000, "1.5"},
      {50'000'000, "50"},
      {1'234'568, "1.234568"},
      {kMaxMicros, "9223372036854.775807"},
      {-1'500'000, "-1.5"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854.775808"},
  };
  // Negative values format with a leading minus, down to the int64 minimum, even though parse
  // refuses any sign.
  for (const auto &c : cases) EXPECT_EQ(USDMicros::format(c.micros), c.text);

  std::mt19937_64 random(7);
  for (int i = 0; i < 10'000; ++i) {
    // Shifting off the top bit keeps the values in 0 to kMaxMicros, because negative text would
    // not parse back.
    const auto micros = static_cast<std::int64_t>(random() >> 1);
    ASSERT_EQ(USDMicros::parse(USDMicros::format(micros)), micros);
  }
}

// The saving is the flagship price for the token counts minus the provider cost, clamped at zero.
// For example, 1000 input tokens at 4 per million cost 0.004 and 500 output tokens at 20 per
// million cost 0.01, 0.014 in all. A 0.004 cost therefore leaves 0.01, and any cost of 0.014 or
// more leaves 0. A missing or negative count, a missing or non-numeric cost, or an empty price or
// one with nine decimals gives no result.
TEST_P(Money, SavedVsFlagship) {
  // Flagship at 4 USD (input) and 20 USD (output) per million tokens.
  auto saved = [](std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                  std::optional<std::string> cost, std::string inPrice = "4", std::string outPrice = "20") {
    const ReceiptV2::Usage usage{input, output, ReceiptV2::Usage::Source::reported};
    return ReceiptBuilder::savedVsFlagship(usage, cost, FlagshipReference{"flagship", inPrice, outPrice});
  };
  EXPECT_EQ(saved(1000, 500, "0"), "0.014");
  EXPECT_EQ(saved(1000, 500, "0.004"), "0.01");
  EXPECT_EQ(saved(1000, 500, "0.02"), "0");
  EXPECT_EQ(saved(1000, 500, "0.014"), "0");
  EXPECT_EQ(saved(1000, std::nullopt, "0"), std::nullopt);
  EXPECT_EQ(saved(std::nullopt, 500, "0"), std::nullopt);
  EXPECT_EQ(saved(-1, 500, "0"), std::nullopt);
  EXPECT_EQ(saved(1000, 500, std::nullopt), std::nullopt);
  EXPECT_EQ(saved(1000, 500, "free"), std::nullopt);
  EXPECT_EQ(saved(1000, 500, "0", "4.000000001"), std::nullopt);
  EXPECT_EQ(saved(1000, 500, "0", "4", ""), std::nullopt);
  // Half an atom rounds up, less rounds down.
  EXPECT_EQ(saved(500'000, 0, "0", "0.00000001"), "0.00000001");
  EXPECT_EQ(saved(499'999, 0, "0", "0.00000001"), "0");
  // 128-bit intermediate: the largest saving that fits, and one that does not.
  EXPECT_EQ(saved(1'000'000, 0, "0", "184467440737.09551615"), "184467440737.09551615");
  EXPECT_EQ(saved(1'000'001, 0, "0", "184467440737.09551615"), std::nullopt);
  EXPECT_EQ(saved(kMaxMicros, kMaxMicros, "184467440737.09551615", "184467440737.09551615", "184467440737.09551615"),
            std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Locales, Money, test::localeParams(), test::localeParamName);

// The loop casts each integer from 0 to invalidDatabase to a Kind, so it assumes the kinds are
// numbered from zero with invalidDatabase last. The expected count of seven distinct sentences has
// to follow the kinds.
TEST(LedgerError, EveryCaseHasItsOwnSentence) {
  std::set<std::string> sentences;
  for (int kind = 0; kind <= static_cast<int>(LedgerError::Kind::invalidDatabase); ++kind) {
    const QString sentence = LedgerError(static_cast<LedgerError::Kind>(kind)).userMessage();
    EXPECT_TRUE(sentence.endsWith(QLatin1Char('.')));
    sentences.insert(sentence.toStdString());
  }
  EXPECT_EQ(sentences.size(), 7u);
}
