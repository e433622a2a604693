#pragma once

// The account vocabulary, written once: the texts of the sign-in sheet and the account card, the
// account gate's notices and error lines, and the addresses of the maker's account web pages.

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::AccountCopy {

// Sign-in sheet.
inline constexpr std::string_view brand = "Corvane";
inline constexpr std::string_view continueWithGoogle = "Continue with Google";
inline constexpr std::string_view orText = "or";
inline constexpr std::string_view inviteNote = "Sign-in is by invite while Corvane is in testing.";
inline constexpr std::string_view requestInvite = "New here? Request an invite";
inline constexpr std::string_view haveInvite = "I have an invite";
inline constexpr std::string_view privacy = "Privacy";
inline constexpr std::string_view terms = "Terms";

// Account card.
inline constexpr std::string_view signOut = "Sign out";
inline constexpr std::string_view deleteAccountMac = "Delete account\u2026";

// Notices and error lines of the account gate.
inline constexpr std::string_view sessionEnded = "Session ended. Please sign in again.";
inline constexpr std::string_view errorBadEmail = "That doesn't look like an email address.";
inline constexpr std::string_view errorNoPassword = "Enter your password.";
inline constexpr std::string_view errorTooMany = "Too many attempts. Wait and try again.";
inline constexpr std::string_view errorUnreachable = "Sign-in is not available right now. Could not reach the service.";
inline constexpr std::string_view errorNotFinished = "Sign-in did not finish. Try again.";
inline constexpr std::string_view errorNotFinishedShort = "Sign-in did not finish.";
inline constexpr std::string_view errorProviderOff = "Google sign-in is not available right now.";
inline constexpr std::string_view errorNotFinishedInBrowser = "Sign-in was not finished in the browser.";

/// "Signed in as <trimmed address>", or "Signed in" without a usable address.
std::string signedInAs(const std::optional<std::string> &email);

/// A cheap shape test of an e-mail address: one "@" with a non-empty local part, no white space,
/// and a domain of at least two non-empty dot-separated labels.
bool looksLikeEmail(std::string_view text);

/// The web application's base address from a setting's text: absent when the text is empty or not
/// an absolute http(s) address with a host and without user, query or fragment.
std::optional<QUrl> webAppBase(const QString &setting);
/// The base plus a fixed path ("/#/signup", "/privacy", ...).
QUrl pageURL(const QUrl &base, const QString &path);

/// The account web pages under this build's web application base; absent when the build sets no
/// usable base (read and checked once, on first use).
std::optional<QUrl> requestInviteURL();
std::optional<QUrl> haveInviteURL();
std::optional<QUrl> deleteAccountURL();
/// The pricing page that the subscription card's "Upgrade" opens.
std::optional<QUrl> pricingURL();
std::optional<QUrl> privacyURL();
std::optional<QUrl> termsURL();

} // namespace corvane::AccountCopy
