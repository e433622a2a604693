// Account texts: the e-mail shape test, the signed-in line and the web page addresses.

#include "Auth/AccountCopy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Each row pairs an input with the verdict looksLikeEmail must give. Accepted rows have one @, a
// non-empty local part and a dotted domain with no empty labels. A tab, a trailing newline or a
// no-break space rejects the text.
TEST(AccountCopyTest, LooksLikeEmail) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a@b.c", true},
      {"first.last+tag@mail.example.org", true},
      {"1@2.3", true},
      {"no-at-sign.example.com", false},
      {"two@@example.com", false},
      {"a@b@example.com", false},
      {"@example.com", false},
      {"user@", false},
      {"user@localhost", false},
      {"user@.example.com", false},
      {"user@example.com.", false},
      {"user@example..com", false},
      {"us er@example.com", false},
      {"user@exa\tmple.com", false},
      {"user@example.com\n", false},
      {"user\u00a0@example.com", false},
      {"", false},
  };
  // The text goes into the failure message so that a failure names its row, since every row shares
  // one assertion.
  for (const auto &[text, expected] : cases) EXPECT_EQ(AccountCopy::looksLikeEmail(text), expected) << text;
}

TEST(AccountCopyTest, SignedInAs) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Signed in"},
      {"", "Signed in"},
      {" \t\n", "Signed in"},
      {"  me@example.org \n", "Signed in as me@example.org"},
  };
  for (const auto &[email, expected] : cases) EXPECT_EQ(AccountCopy::signedInAs(email), expected);
  // These two checks pin the same trailing character of the label, once as raw bytes and once as a
  // universal character name.
  EXPECT_EQ(AccountCopy::deleteAccountMac, "Delete account\xE2\x80\xA6");
  EXPECT_TRUE(AccountCopy::deleteAccountMac.ends_with("\u2026"));
}

TEST(AccountCopyTest, PageAddressesFromTheBaseSetting) {
  struct Case {
    QString setting;
    std::optional<QString> base;
  };
  const std::vector<Case> cases = {
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {QStringLiteral("app.example.com"), std::nullopt},
      {QStringLiteral("ftp://app.example.com"), std::nullopt},
      {QStringLiteral("https://"), std::nullopt},
      {QStringLiteral("https://app.example.com/?x=1"), std::nullopt},
      {QStringLiteral("https://app.example.com/#/home"), std::nullopt},
      {QStringLiteral("https://user@app.example.com"), std::nullopt},
      {QStringLiteral("https://app.example.com"), QStringLiteral("https://app.example.com")},
      {QStringLiteral("https://app.example.com/"), QStringLiteral("https://app.example.com")},
      {QStringLiteral("https://example.com/corvane/"), QStringLiteral("https://example.com/corvane")},
  };
  for (const auto &c : cases) {
    const auto base = AccountCopy::webAppBase(c.setting);
    EXPECT_EQ(base ? std::optional(base->toString()) : std::nullopt, c.base) << c.setting.toStdString();
  }
  const QUrl base(QStringLiteral("https://app.example.com"));
  const QUrl signup = AccountCopy::pageURL(base, QStringLiteral("/#/signup"));
  EXPECT_EQ(signup.toString(), QStringLiteral("https://app.example.com/#/signup"));
  EXPECT_EQ(signup.fragment(), QStringLiteral("/signup"));
  EXPECT_EQ(AccountCopy::pageURL(base, QStringLiteral("/privacy")).path(), QStringLiteral("/privacy"));
  // This build's links exist exactly when its base setting is usable.
  const bool configured = AccountCopy::privacyURL().has_value();
  // These links are checked only against privacyURL, so the test holds whether or not this build
  // sets a base.
  for (const auto &link : {AccountCopy::requestInviteURL(), AccountCopy::haveInviteURL(), AccountCopy::deleteAccountURL(),
                           AccountCopy::pricingURL(), AccountCopy::termsURL()}) {
    EXPECT_EQ(link.has_value(), configured);
  }
}

} // namespace
} // namespace corvane
