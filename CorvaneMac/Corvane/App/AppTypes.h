#pragma once

// The application's models as QML types of this module, so screens declare typed properties
// (`required property MacRouterWorkspaceModel workspace`). The models live in the application
// library and are made by the composition root; QML never creates them. Their list models (final
// classes, which QML cannot register by name) reach views as plain item models.

#include "Agents/AppModel.h"
#include "Auth/AccountGate.h"
#include "Platform/MacWebSignIn.h"
#include "RelayConnectionModel.h"
#include "Shell/MacNavigation.h"
#include "Shell/MacSheetHolders.h"
#include "Shell/MacShellCommands.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace corvane::qmltypes {

struct AppModelType {
  Q_GADGET
  QML_FOREIGN(corvane::AppModel)
  QML_NAMED_ELEMENT(AppModel)
  QML_UNCREATABLE("The application makes the agent-conversation model.")
};

struct RelayConnectionModelType {
  Q_GADGET
  QML_FOREIGN(corvane::RelayConnectionModel)
  QML_NAMED_ELEMENT(RelayConnectionModel)
  QML_UNCREATABLE("The agent-conversation model owns the relay model.")
};

struct MacRouterWorkspaceModelType {
  Q_GADGET
  QML_FOREIGN(corvane::MacRouterWorkspaceModel)
  QML_NAMED_ELEMENT(MacRouterWorkspaceModel)
  QML_UNCREATABLE("The application makes the router workspace.")
};

struct AccountGateType {
  Q_GADGET
  QML_FOREIGN(corvane::AccountGate)
  QML_NAMED_ELEMENT(AccountGate)
  QML_UNCREATABLE("The application makes the account gate.")
};

struct MacNavigationType {
  Q_GADGET
  QML_FOREIGN(corvane::MacNavigation)
  QML_NAMED_ELEMENT(MacNavigation)
  QML_UNCREATABLE("The application makes the navigation state.")
};

struct MacShellCommandsType {
  Q_GADGET
  QML_FOREIGN(corvane::MacShellCommands)
  QML_NAMED_ELEMENT(MacShellCommands)
  QML_UNCREATABLE("The application makes its commands.")
};

struct MacSheetHoldersType {
  Q_GADGET
  QML_FOREIGN(corvane::MacSheetHolders)
  QML_NAMED_ELEMENT(MacSheetHolders)
  QML_UNCREATABLE("The application's commands hold the sheets' places.")
};

struct MacWebSignInType {
  Q_GADGET
  QML_FOREIGN(corvane::MacWebSignIn)
  QML_NAMED_ELEMENT(MacWebSignIn)
  QML_UNCREATABLE("The application makes the browser sign-in.")
};

} // namespace corvane::qmltypes
