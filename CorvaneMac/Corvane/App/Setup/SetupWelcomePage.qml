// The first page: the brand mark and what the assistant is for.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: page

    required property SetupPalette colours

    objectName: "setup.page.welcome"
    spacing: 12

    Item {
        Layout.fillHeight: true
    }
    CorvaneMacBrandMark {
        size: 56
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 4
    }
    SetupTitle {
        colours: page.colours
        text: "Welcome to Corvane"
    }
    SetupParagraph {
        colours: page.colours
        text: "One chat for all your AI. Setup takes about a minute, and you can skip any step."
    }
    Item {
        Layout.fillHeight: true
    }
}
