#pragma once

// Which window shows each of the window root's sheets (new conversation, add bot, sign-in) and the
// set-up card. Their flags live on the shared models and tell that some window shows the sheet;
// this object tells which one:
// - A sheet shows in one window: the one it was asked for in, that is the window of the latest
//   key press, click or activation among the windows that show a root (else the focused one, else
//   the first). It stays there while its flag is up, whatever is asked or pressed in another
//   window; the other windows show none of it and wait behind it as for any modal of another
//   window.
// - Only the root that shows a sheet closes it (`dismiss`); the sheet's own actions, which lower
//   the flag directly, run only there since only there it is made.
// - When that root's window is hidden or the root goes away, the sheet is dismissed as by its own
//   Cancel: a sheet nobody sees would keep every other window waiting.
// - A flag raised while no window shows a root is given to the first root that comes.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QWindow>

#include <array>
#include <functional>
#include <vector>

namespace corvane {

class MacSheetHolders : public QObject {
  Q_OBJECT
  /// The root that shows each sheet, or null while it is down.
  Q_PROPERTY(QQuickItem *newConversation READ newConversation NOTIFY holdersChanged FINAL)
  Q_PROPERTY(QQuickItem *addBot READ addBot NOTIFY holdersChanged FINAL)
  Q_PROPERTY(QQuickItem *signIn READ signIn NOTIFY holdersChanged FINAL)
  Q_PROPERTY(QQuickItem *setup READ setup NOTIFY holdersChanged FINAL)

public:
  enum Sheet { NewConversation, AddBot, SignIn, Setup };
  Q_ENUM(Sheet)
  static constexpr int sheetCount = 4;

  /// A sheet's flag on its model: whether it is up, and how to take it down.
  struct Flag {
    std::function<bool()> raised;
    std::function<void()> lower;
  };

  explicit MacSheetHolders(QObject *parent = nullptr);
  ~MacSheetHolders() override;

  /// Follows `flag` of `sheet`, which `source` tells has changed through `changed`.
  template <typename Source>
  void follow(Sheet sheet, Source *source, void (Source::*changed)(), Flag flag) {
    flags_.at(sheet) = std::move(flag);
    connect(source, changed, this, [this, sheet] { update(sheet); });
    update(sheet);
  }

  /// A window root that shows the sheets asked for in its window.
  Q_INVOKABLE void addRoot(QQuickItem *root);
  /// Takes `sheet` down when `root` shows it; true when it did. A root that does not show the
  /// sheet cannot close it.
  Q_INVOKABLE bool dismiss(Sheet sheet, QQuickItem *root);

  QQuickItem *holder(Sheet sheet) const { return holders_.at(sheet); }
  QQuickItem *newConversation() const { return holder(NewConversation); }
  QQuickItem *addBot() const { return holder(AddBot); }
  QQuickItem *signIn() const { return holder(SignIn); }
  QQuickItem *setup() const { return holder(Setup); }

Q_SIGNALS:
  void holdersChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Root {
    QQuickItem *item = nullptr;
    QPointer<QWindow> window;
    QMetaObject::Connection shown;
  };

  /// Gives a raised, unheld `sheet` to the asking root; forgets the holder of a lowered one.
  void update(Sheet sheet);
  void updateAll();
  /// The root in the window the latest request came from, among those whose window shows.
  QQuickItem *askingRoot() const;
  /// Follows the window `root` is shown in now.
  void watchWindow(Root &root);
  /// The roots in `window` give up their sheets, which are dismissed.
  void windowHidden(const QWindow *window);
  /// `item` gives up its sheets and takes them down (now, or later when it is going away).
  void release(const QQuickItem *item, bool later);
  void lower(Sheet sheet);

  std::array<Flag, sheetCount> flags_;
  std::array<QQuickItem *, sheetCount> holders_{};
  std::vector<Root> roots_;
  /// The window of the latest key press, click or activation.
  QPointer<QWindow> asked_;
};

} // namespace corvane
