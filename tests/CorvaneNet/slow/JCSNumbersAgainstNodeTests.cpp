// Compares canonical number text with ECMAScript's String(x) as computed by Node.js, over random
// doubles and random decimal texts. All numbers go through one node process.
#include "Crypto/JCS.h"

#include "LocaleGuard.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Reads each line of the input file as a hexadecimal bit pattern ("b...") or a JSON number text
// ("t..."), and writes String(x) of each, one per line.
constexpr const char *kNodeScript = R"JS(
const fs = require('fs');
const lines = fs.readFileSync(process.argv[1], 'utf8').split('\n').filter((l) => l.length > 0);
const view = new DataView(new ArrayBuffer(8));
const out = lines.map((line) => {
  if (line[0] === 'b') {
    view.setBigUint64(0, BigInt('0x' + line.slice(1)));
    return String(view.getFloat64(0));
  }
  return String(Number(line.slice(1)));
});
fs.writeFileSync(process.argv[2], out.join('\n') + '\n');
)JS";

std::string randomDecimal(std::mt19937_64 &random) {
  std::string text;
  if (random() % 2) text += '-';
  const int integerDigits = static_cast<int>(random() % 25);
  if (integerDigits == 0) {
    text += '0';
  } else {
    text += static_cast<char>('1' + random() % 9);
    for (int i = 1; i < integerDigits; ++i) text += static_cast<char>('0' + random() % 10);
  }
  if (random() % 2) {
    text += '.';
    const int fractionDigits = 1 + static_cast<int>(random() % 25);
    for (int i = 0; i < fractionDigits; ++i) text += static_cast<char>('0' + random() % 10);
  }
  if (random() % 2) {
    text += random() % 2 ? 'e' : 'E';
    const int sign = static_cast<int>(random() % 3);
    if (sign == 1) text += '+';
    if (sign == 2) text += '-';
    text += std::to_string(random() % 330);
  }
  return text;
}

} // namespace

class JCSAgainstNode : public test::LocaleTest {};

TEST_P(JCSAgainstNode, NumberTextMatchesECMAScript) {
  QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";

  std::mt19937_64 random(0x5eed0fd00b1e);
  std::vector<double> doubles;
  std::vector<std::string> texts;
  auto addBits = [&](std::uint64_t bits) {
    const double value = std::bit_cast<double>(bits);
    if (std::isfinite(value)) doubles.push_back(value);
  };
  // Uniform bit patterns reach every exponent; the second set stays where the fixed notation
  // and its switch to exponents (1e-7, 1e21) are decided.
  while (doubles.size() < 100'000) addBits(random());
  while (doubles.size() < 150'000) {
    const std::uint64_t exponent = 1023 - 30 + random() % 110;
    addBits((random() & 0x800F'FFFF'FFFF'FFFFull) | (exponent << 52));
  }
  for (int i = 0; i < 50'000; ++i) texts.push_back(randomDecimal(random));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string inputPath = dir.filePath(QStringLiteral("in.txt")).toStdString();
  const std::string outputPath = dir.filePath(QStringLiteral("out.txt")).toStdString();
  {
    std::ofstream input(inputPath);
    char hex[17];
    for (double value : doubles) {
      const auto end = std::to_chars(hex, hex + 16, std::bit_cast<std::uint64_t>(value), 16).ptr;
      input << 'b' << std::string(hex, end) << '\n';
    }
    for (const std::string &text : texts) input << 't' << text << '\n';
  }

  QProcess process;
  process.start(node, {QStringLiteral("-e"), QString::fromUtf8(kNodeScript), QString::fromStdString(inputPath),
                       QString::fromStdString(outputPath)});
  ASSERT_TRUE(process.waitForFinished(300'000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

  std::ifstream output(outputPath);
  std::string expected;
  std::size_t mismatches = 0;
  for (double value : doubles) {
    ASSERT_TRUE(std::getline(output, expected));
    const std::string actual = JCS::number(value);
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << value << ": " << actual << " vs " << expected;
    }
  }
  for (const std::string &text : texts) {
    ASSERT_TRUE(std::getline(output, expected));
    std::string actual;
    try {
      actual = JCS::canonicalize(text);
    } catch (const JCS::Error &error) {
      actual = error.what(); // Node gives Infinity for an overflow
    }
    if (expected == "Infinity" || expected == "-Infinity") expected = "unsupportedNumber";
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << text << ": " << actual << " vs " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Locales, JCSAgainstNode, test::localeParams(), test::localeParamName);
