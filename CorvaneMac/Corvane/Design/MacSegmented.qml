pragma ComponentBehavior: Bound
// Picks one value out of a short list. `options` holds objects {value, title, count, identifier};
// the segment whose value equals `selection` is drawn raised. A click stores its value into
// `selection` and reports it through `activated`. A segment with keyboard focus is ringed inside.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design

Rectangle {
    id: tray

    property var options: []
    property var selection
    property bool fullWidth: false
    property string label: ""

    signal activated(var value)

    implicitHeight: 32
    implicitWidth: segments.implicitWidth + 6
    Layout.fillWidth: fullWidth
    radius: 10
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2

        Repeater {
            model: tray.options

            delegate: T.AbstractButton {
                id: segment

                required property var modelData
                readonly property bool isSelected: modelData.value === tray.selection
                readonly property bool showsCount: typeof modelData.count === "number"

                objectName: modelData.identifier ?? ""
                implicitHeight: 26
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                Layout.fillWidth: tray.fullWidth
                Layout.preferredWidth: tray.fullWidth ? 1 : implicitWidth
                Layout.fillHeight: true
                leftPadding: 11
                rightPadding: 11
                topPadding: 0
                bottomPadding: 0

                onClicked: {
                    tray.selection = modelData.value
                    tray.activated(modelData.value)
                }

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selectable: true
                Accessible.selected: isSelected

                readonly property font titleFont: CVFont.sans(12, Font.Medium)
                readonly property font countFont: CVFont.mono(11, Font.Normal)
                readonly property string countText: showsCount ? String(Math.trunc(modelData.count)) : ""

                TextMetrics {
                    id: titleMetrics
                    font: segment.titleFont
                    text: segment.modelData.title
                }
                TextMetrics {
                    id: countMetrics
                    font: segment.countFont
                    text: segment.countText
                }

                contentItem: Item {
                    implicitWidth: Math.ceil(titleMetrics.advanceWidth)
                                   + (segment.showsCount ? 5 + Math.ceil(countMetrics.advanceWidth) : 0)
                    implicitHeight: Math.ceil(titleMetrics.height)
                    Row {
                        anchors.centerIn: parent
                        spacing: 5
                        Text {
                            objectName: "title"
                            text: segment.modelData.title
                            textFormat: Text.PlainText
                            font: segment.titleFont
                            color: segment.isSelected ? MacTheme.ink : MacTheme.inkMuted
                            maximumLineCount: 1
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "count"
                            visible: segment.showsCount
                            text: segment.countText
                            textFormat: Text.PlainText
                            font: segment.countFont
                            color: MacTheme.inkMuted
                            opacity: 0.85
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }

                background: Rectangle {
                    objectName: "fill"
                    radius: 7
                    color: segment.isSelected ? MacTheme.raised : "transparent"

                    MacFocusMark {
                        shown: segment.visualFocus
                        cornerRadius: parent.radius
                        outset: 0
                    }
                }
            }
        }
    }
}
