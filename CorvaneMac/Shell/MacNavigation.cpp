/*
 * Maps each navigation section to its raw text, title and symbol name through one fixed table
 * indexed by the enum's value, and keeps the window's section, pages and set-up flag, each setter
 * emitting only on a real change. The raw-text entry points parse through the same table, so
 * unknown text ends as a no-op or an empty string.
 */
#include "Shell/MacNavigation.h"

#include <array>

namespace corvane {

namespace {

struct SectionInfo {
  MacSection section;
  const char16_t *raw;
  const char16_t *title;
  const char16_t *icon;
};

// Entries must stay in the enum's declaration order, since `info` indexes by the enum's integer
// value: `MacSection::discover` is 3 and picks the fourth entry.
constexpr std::array<SectionInfo, 6> sections = {{
    {MacSection::chat, u"chat", u"Chat", u"bubble.left"},
    {MacSection::keys, u"keys", u"Connections", u"key"},
    {MacSection::receipts, u"receipts", u"Receipts", u"doc.text"},
    {MacSection::discover, u"discover", u"Discover", u"safari"},
    {MacSection::settings, u"settings", u"Settings", u"gearshape"},
    {MacSection::agents, u"agents", u"Agents & Approvals", u"person.2.badge.gearshape"},
}};

const SectionInfo &info(MacSection section) { return sections[static_cast<std::size_t>(section)]; }

} // namespace

MacNavigation::MacNavigation(QObject *parent) : QObject(parent) {}

void MacNavigation::setSection(Section section) {
  if (section_ == section) return;
  section_ = section;
  Q_EMIT sectionChanged();
}

void MacNavigation::setChatPage(ChatPage page) {
  if (chatPage_ == page) return;
  chatPage_ = page;
  Q_EMIT chatPageChanged();
}

void MacNavigation::setSettingsPage(SettingsPage page) {
  if (settingsPage_ == page) return;
  settingsPage_ = page;
  Q_EMIT settingsPageChanged();
}

void MacNavigation::setShowSetup(bool value) {
  if (showSetup_ == value) return;
  showSetup_ = value;
  Q_EMIT showSetupChanged();
}

// Example: open(keys) sets keys, resets the chat page and falls through to reset the settings
// page; open(settings) resets only the chat page and returns; open(chat) skips the block and
// resets only the settings page.
void MacNavigation::open(Section section) {
  setSection(section);
  if (section != Section::chat) {
    setChatPage(ChatPage::chat);
    if (section == Section::settings) return;
  }
  setSettingsPage(SettingsPage::main);
}

void MacNavigation::openDiscover() { setSection(Section::discover); }

void MacNavigation::openChat() {
  setSection(Section::chat);
  setChatPage(ChatPage::chat);
}

void MacNavigation::open(const QString &raw) {
  if (const auto parsed = section(raw)) open(*parsed);
}

QString MacNavigation::title(const QString &raw) {
  const auto parsed = section(raw);
  return parsed ? title(*parsed) : QString();
}

QString MacNavigation::icon(const QString &raw) {
  const auto parsed = section(raw);
  return parsed ? icon(*parsed) : QString();
}

QString MacNavigation::title(Section section) { return QString::fromUtf16(info(section).title); }
QString MacNavigation::icon(Section section) { return QString::fromUtf16(info(section).icon); }
QString MacNavigation::rawValue(Section section) { return QString::fromUtf16(info(section).raw); }

// A linear search with exact, case-sensitive matching, so "Chat" yields nullopt.
std::optional<MacSection> MacNavigation::section(const QString &raw) {
  for (const auto &entry : sections) {
    if (raw == QStringView(entry.raw)) return entry.section;
  }
  return std::nullopt;
}

QString MacNavigation::rawValue(ChatPage page) {
  return page == ChatPage::chat ? QStringLiteral("chat") : QStringLiteral("botFailover");
}

QString MacNavigation::rawValue(SettingsPage page) {
  return page == SettingsPage::main ? QStringLiteral("main") : QStringLiteral("security");
}

// Text matching neither raw value leaves the page unchanged and emits nothing.
void MacNavigation::setChatPageName(const QString &raw) {
  if (raw == rawValue(ChatPage::chat)) setChatPage(ChatPage::chat);
  if (raw == rawValue(ChatPage::botFailover)) setChatPage(ChatPage::botFailover);
}

void MacNavigation::setSettingsPageName(const QString &raw) {
  if (raw == rawValue(SettingsPage::main)) setSettingsPage(SettingsPage::main);
  if (raw == rawValue(SettingsPage::security)) setSettingsPage(SettingsPage::security);
}

// Built from the table in its order without agents, so the rail gets the five other raw values
// from "chat" to "settings".
QStringList MacNavigation::railSections() {
  QStringList list;
  for (const auto &entry : sections) {
    if (entry.section != MacSection::agents) list << QString::fromUtf16(entry.raw);
  }
  return list;
}

} // namespace corvane
