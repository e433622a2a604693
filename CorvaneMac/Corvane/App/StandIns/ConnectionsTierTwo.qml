// Stand-in for the local tier until it is built: the custom endpoint's accounts slot and its add
// button only.
import QtQuick
import Corvane.Design
import Corvane.App

Column {
    id: tier

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    /// The custom endpoint's accounts line.
    property Item customAccounts: null

    signal addEndpoint()

    spacing: 8

    MacOutlineButton {
        objectName: "keys.custom.add"
        size: "small"
        text: "Add endpoint"
        onClicked: tier.addEndpoint()
    }
    Item {
        width: tier.width
        implicitHeight: tier.customAccounts ? tier.customAccounts.implicitHeight : 0
        data: tier.customAccounts ? [tier.customAccounts] : []
        onWidthChanged: if (tier.customAccounts) tier.customAccounts.width = width
        Component.onCompleted: if (tier.customAccounts) tier.customAccounts.width = width
    }
}
