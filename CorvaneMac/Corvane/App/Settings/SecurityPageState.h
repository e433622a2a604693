#pragma once

// What the security page keeps while it is shown: the one key account whose revoke waits for
// confirmation, the "Copied" flag of the gateway address, and the rows of the connected keys.
// Confirming clears the confirmation first and then starts the removal, whose task the page
// drops: the row goes when the workspace's accounts no longer hold it. Each copy starts its own
// 1.5-second wait; the first to end turns the button back to "Copy".

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "StableListModel.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

/// The clipboard as the copy button uses it.
class TextClipboard {
public:
  virtual ~TextClipboard() = default;
  virtual void clear() = 0;
  virtual void setText(const QString &text) = 0;
};

/// One connected key as the page shows it.
struct SecurityKeyRow {
  std::string id;
  /// The provider's title, and " · " with the label when the provider has two or more accounts.
  std::string title;
  /// Four bullets and the key's last four characters (bare bullets when none were kept).
  std::string masked;
  std::string monogram;
  /// "c1" … "c6".
  std::string tone;
  bool last = false;
  friend bool operator==(const SecurityKeyRow &, const SecurityKeyRow &) = default;

  /// The rows of `accounts`, in their order.
  static std::vector<SecurityKeyRow> rows(const std::vector<MacAccount> &accounts);
};

class SecurityKeyListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { AccountIDRole = Qt::UserRole + 1, TitleRole, MaskedRole, MonogramRole, ToneRole, LastRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setRows(std::vector<SecurityKeyRow> rows);
  const std::vector<SecurityKeyRow> &rows() const { return rows_; }

private:
  std::vector<SecurityKeyRow> rows_;
};

class SecurityPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// The account id whose revoke awaits confirmation; empty for none.
  Q_PROPERTY(QString confirming READ confirming NOTIFY confirmingChanged FINAL)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged FINAL)
  Q_PROPERTY(QAbstractItemModel *keys READ keys CONSTANT FINAL)
  Q_PROPERTY(int keyCount READ keyCount NOTIFY keyCountChanged FINAL)
  /// "https://<host>/v1" of this build's gateway; empty when the build sets none.
  Q_PROPERTY(QString gatewayURL READ gatewayURL CONSTANT FINAL)

public:
  using Remover = std::function<void(const std::string &accountID)>;

  explicit SecurityPageState(QObject *parent = nullptr);
  ~SecurityPageState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  void setClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }
  void setClipboard(std::shared_ptr<TextClipboard> clipboard) { clipboard_ = std::move(clipboard); }
  void setGatewayURL(QString url) { gatewayURL_ = std::move(url); }
  /// Replaces the removal (the workspace's `removeAccount` by default).
  void setRemover(Remover remover) { remover_ = std::move(remover); }

  QString confirming() const { return confirming_; }
  bool copied() const { return copied_; }
  SecurityKeyListModel *keys() { return &keys_; }
  int keyCount() const { return keys_.rowCount(); }
  QString gatewayURL() const { return gatewayURL_; }

  /// Arms the revoke of one account (and disarms any other).
  Q_INVOKABLE void revoke(const QString &accountID);
  Q_INVOKABLE void cancel();
  /// Disarms, then removes the account when the workspace still lists it. Once its row has gone,
  /// `focusRowWanted` names the row that takes the focus.
  Q_INVOKABLE void confirm(const QString &accountID);
  /// Puts the gateway address alone on the clipboard and shows "Copied" for 1.5 seconds.
  Q_INVOKABLE void copyGateway();

Q_SIGNALS:
  void workspaceChanged();
  void confirmingChanged();
  void copiedChanged();
  void keyCountChanged();
  /// A revoked key's row has gone: the row now in its place takes the focus, else the last row;
  /// -1 when no key is left.
  void focusRowWanted(int row);

private:
  void reloadKeys();
  void setConfirming(const QString &id);
  void setCopied(bool value);
  QCoro::Task<void> endCopied(CancelToken token);

  QPointer<MacRouterWorkspaceModel> workspace_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<TextClipboard> clipboard_;
  Remover remover_;
  QString gatewayURL_;
  QString confirming_;
  /// The key whose removal was confirmed and is awaited, and the row it stood at.
  std::string revokedID_;
  int revokedRow_ = -1;
  bool copied_ = false;
  SecurityKeyListModel keys_;
  CancelSource alive_;
};

} // namespace corvane
