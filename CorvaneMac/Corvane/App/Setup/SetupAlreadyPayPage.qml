// Plans the user already pays for, used through their command-line tools, with "Check again".
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: page

    required property SetupState setup
    required property SetupPalette colours

    objectName: "setup.page.alreadyPay"
    spacing: 10

    SetupTitle {
        colours: page.colours
        text: "Already pay for AI?"
    }
    SetupParagraph {
        colours: page.colours
        size: 13.5
        spacing: 2
        maxWidth: 430
        text: "Optional. Use the plans you already pay for through their signed-in command-line tools on this computer. There is no separate API bill."
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 8
        Repeater {
            model: page.setup.planRows
            SetupPlanRow {
                setup: page.setup
                colours: page.colours
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 8
        SetupExploreMore {
            colours: page.colours
            setup: page.setup
        }
        Item {
            Layout.fillWidth: true
        }
        BusyMark {
            objectName: "setup.checkAgainBusy"
            visible: page.setup.checkBusy
            color: page.colours.mutedColor
        }
        MacButton {
            objectName: "setup.checkAgain"
            lightScheme: true
            kind: "outline"
            size: "small"
            text: "Check again"
            onClicked: page.setup.checkAgain()
        }
    }
    Item {
        Layout.fillHeight: true
    }
}
