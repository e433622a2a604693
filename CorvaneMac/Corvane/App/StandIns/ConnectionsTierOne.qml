// Stand-in for the one-click tier until it is built: it shows the OpenRouter accounts slot only.
import QtQuick
import Corvane.App

Column {
    id: tier

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// The OpenRouter accounts line.
    property Item openRouterAccounts: null

    spacing: 8

    Text {
        text: "Plans and OpenRouter"
        color: "gray"
    }
    Item {
        width: tier.width
        implicitHeight: tier.openRouterAccounts ? tier.openRouterAccounts.implicitHeight : 0
        data: tier.openRouterAccounts ? [tier.openRouterAccounts] : []
        onWidthChanged: if (tier.openRouterAccounts) tier.openRouterAccounts.width = width
        Component.onCompleted: if (tier.openRouterAccounts) tier.openRouterAccounts.width = width
    }
}
