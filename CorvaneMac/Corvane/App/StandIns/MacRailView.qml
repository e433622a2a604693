// Stand-in until the rail is built: one row per section, enough to move between them.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Rectangle {
    id: rail

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property MacAppearanceStore appearance
    property AccountGate gate: null

    implicitWidth: 220
    color: MacTheme.panel

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        Repeater {
            model: ["chat", "keys", "receipts", "discover", "settings", "agents"]

            Button {
                required property string modelData

                objectName: "rail." + modelData
                width: parent.width
                text: rail.nav.title(modelData).replace("&", "&&")
                highlighted: rail.nav.section === modelData
                onClicked: rail.nav.open(modelData)
            }
        }
    }
}
