// The built-in free allowance: a fixed figure and what it means.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

ColumnLayout {
    id: page

    required property SetupPalette colours

    objectName: "setup.page.freeADay"
    spacing: 12

    Item {
        Layout.fillHeight: true
    }
    Text {
        objectName: "setup.freeFigure"
        Layout.alignment: Qt.AlignHCenter
        text: "300"
        font: CVFont.tracked(CVFont.mono(48, Font.DemiBold), -1.5)
        color: page.colours.signalInkColor
    }
    SetupTitle {
        colours: page.colours
        text: "You can chat for free right now"
    }
    SetupParagraph {
        colours: page.colours
        text: "Corvane comes with 300 messages a day free. Nothing up front, no card."
    }
    Item {
        Layout.fillHeight: true
    }
}
