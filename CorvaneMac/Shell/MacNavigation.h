#pragma once

// The main window's navigation state: which section the window shows, which page the chat and the
// settings sections show, and whether the set-up assistant lies over the window. One instance per
// process, shared by the window root, the rail, the screens and the menu commands. Every field
// notifies only when it is assigned a different value; nothing is saved between launches.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class MacNavigation : public QObject {
  Q_OBJECT
  /// The raw value of the shown section ("chat", "keys", "receipts", "discover", "settings", "agents").
  Q_PROPERTY(QString section READ sectionName NOTIFY sectionChanged FINAL)
  /// "chat" or "botFailover"; text of any other value is ignored.
  Q_PROPERTY(QString chatPage READ chatPageName WRITE setChatPageName NOTIFY chatPageChanged FINAL)
  /// "main" or "security"; text of any other value is ignored.
  Q_PROPERTY(QString settingsPage READ settingsPageName WRITE setSettingsPageName NOTIFY settingsPageChanged FINAL)
  Q_PROPERTY(bool showSetup READ showSetup WRITE setShowSetup NOTIFY showSetupChanged FINAL)
  /// The sections the rail lists, in order.
  Q_PROPERTY(QStringList railSections READ railSections CONSTANT FINAL)

public:
  enum class Section { chat, keys, receipts, discover, settings, agents };
  Q_ENUM(Section)
  enum class ChatPage { chat, botFailover };
  Q_ENUM(ChatPage)
  enum class SettingsPage { main, security };
  Q_ENUM(SettingsPage)

  /// Starts in the chat section on the chat page, with the main settings page and no overlay.
  explicit MacNavigation(QObject *parent = nullptr);

  Section section() const { return section_; }
  ChatPage chatPage() const { return chatPage_; }
  void setChatPage(ChatPage page);
  SettingsPage settingsPage() const { return settingsPage_; }
  void setSettingsPage(SettingsPage page);
  bool showSetup() const { return showSetup_; }
  void setShowSetup(bool value);

  /// Switches to `section` and resets the page of each section with pages other than the one
  /// opened: opening chat keeps the chat page, opening settings keeps the settings page, anything
  /// else resets both; the resets happen whether or not the section changed.
  void open(Section section);
  /// Switches to the discover section, touching no page.
  Q_INVOKABLE void openDiscover();
  /// Switches to the chat section and its chat page; the settings page is untouched.
  Q_INVOKABLE void openChat();

  /// `open` by raw value; unknown text does nothing.
  Q_INVOKABLE void open(const QString &section);
  /// The fixed title and symbol name of a section (by raw value; empty for unknown text).
  Q_INVOKABLE static QString title(const QString &section);
  Q_INVOKABLE static QString icon(const QString &section);

  static QString title(Section section);
  static QString icon(Section section);
  static QString rawValue(Section section);
  static std::optional<Section> section(const QString &raw);
  static QString rawValue(ChatPage page);
  static QString rawValue(SettingsPage page);

  QString sectionName() const { return rawValue(section_); }
  QString chatPageName() const { return rawValue(chatPage_); }
  void setChatPageName(const QString &raw);
  QString settingsPageName() const { return rawValue(settingsPage_); }
  void setSettingsPageName(const QString &raw);
  static QStringList railSections();

Q_SIGNALS:
  void sectionChanged();
  void chatPageChanged();
  void settingsPageChanged();
  void showSetupChanged();

private:
  void setSection(Section section);

  Section section_ = Section::chat;
  ChatPage chatPage_ = ChatPage::chat;
  SettingsPage settingsPage_ = SettingsPage::main;
  bool showSetup_ = false;
};

using MacSection = MacNavigation::Section;
using MacChatPage = MacNavigation::ChatPage;
using MacSettingsPage = MacNavigation::SettingsPage;

} // namespace corvane
