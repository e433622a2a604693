pragma ComponentBehavior: Bound
// The model picker: a search field over every way the router can answer the next prompt, grouped
// as plans, one-click, keys, this computer and the free pool. The rows and their order are the
// workspace's, the search this picker's own; the picker marks the route in use and applies a choice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: sheet

    property MacNavigation nav: null
    required property MacRouterWorkspaceModel workspace

    // The row list is a plain item model to the linter: its class is not registered by name.
    // qmllint disable type
    readonly property var rows: picker.rows
    // qmllint enable type

    objectName: "models.picker"
    width: 440
    implicitWidth: 440
    implicitHeight: layout.implicitHeight + 32
    color: MacTheme.panel
    radius: 12

    Accessible.role: Accessible.Grouping
    Accessible.name: "Model picker"

    ModelPickerState {
        id: picker
        workspace: sheet.workspace
        nav: sheet.nav
    }

    Component.onCompleted: search.forceActiveFocus()

    ColumnLayout {
        id: layout
        x: 16
        y: 16
        width: sheet.width - 32
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            MacInputField {
                id: search
                objectName: "models.search"
                Layout.fillWidth: true
                height: 36
                mono: false
                text: picker.query
                placeholderText: "Search models and accounts"
                onTextChanged: picker.query = text
                // Return chooses nothing; Down moves into the rows.
                Keys.onReturnPressed: event => event.accepted = true
                Keys.onEnterPressed: event => event.accepted = true
                Keys.onDownPressed: event => {
                    event.accepted = true
                    if (list.count === 0)
                        return
                    list.currentIndex = 0
                    list.forceActiveFocus()
                }
            }

            Text {
                text: "Ctrl+K"
                textFormat: Text.PlainText
                font: CVFont.mono(10, Font.Normal)
                color: MacTheme.inkMuted
            }
        }

        Text {
            objectName: "models.empty"
            visible: sheet.rows.count === 0
            Layout.fillWidth: true
            leftPadding: 12
            rightPadding: 12
            topPadding: 12
            bottomPadding: 12
            text: picker.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
        }

        MacListView {
            id: list
            objectName: "models.list"
            visible: sheet.rows.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 420)
            model: sheet.rows
            spacing: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // The keyboard's row: Up and Down move it (Up from the first row goes back to the
            // search), Return or Space chooses it. No row is highlighted until Down is pressed.
            currentIndex: -1
            // The current row's id, set by the row.
            property string currentRowID: ""
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: false
            Keys.onUpPressed: event => {
                if (list.currentIndex > 0) {
                    event.accepted = false
                    return
                }
                event.accepted = true
                list.currentIndex = -1
                search.forceActiveFocus()
            }
            Keys.onReturnPressed: list.chooseCurrent()
            Keys.onEnterPressed: list.chooseCurrent()
            Keys.onSpacePressed: list.chooseCurrent()
            function chooseCurrent() {
                if (list.currentIndex >= 0 && list.currentRowID !== "")
                    picker.choose(list.currentRowID)
            }
            // Each keystroke swaps the rows in view: pooled delegates are rebound, not created again.
            reuseItems: true
            // Rows leave the scroll bar its own lane instead of running under it.
            readonly property real rowsWidth: width - (bar.visible ? bar.width + 4 : 0)
            ScrollBar.vertical: ScrollBar {
                id: bar
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            // Each group's heading is drawn by its first row: a section delegate of a bound
            // component is never made in Qt 6.4 ("Component is not ready"), so the list would
            // show its rows without headings.
            section.property: "group"
            section.criteria: ViewSection.FullString

            delegate: ColumnLayout {
                id: row

                required property int index
                required property string rowID
                required property string name
                required property string subtitle
                required property bool isConnected
                required property string group
                required property string kind

                // qmllint disable type
                readonly property bool active: picker.activeRowIDs.indexOf(row.rowID) >= 0
                // qmllint enable type
                readonly property bool startsGroup: row.ListView.section !== row.ListView.previousSection
                readonly property bool highlighted: row.ListView.isCurrentItem && list.activeFocus
                readonly property bool isCurrent: row.ListView.isCurrentItem
                onIsCurrentChanged: if (row.isCurrent) list.currentRowID = row.rowID

                width: list.rowsWidth
                spacing: 4

                MacSectionLabel {
                    objectName: "models.group." + row.group
                    visible: row.startsGroup
                    Layout.fillWidth: true
                    Layout.topMargin: row.index === 0 ? 0 : 8
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    text: picker.groupHeading(row.group)
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    T.AbstractButton {
                        id: choice
                        objectName: "models.row." + row.rowID
                        Layout.fillWidth: true
                        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 6
                        bottomPadding: 6
                        Accessible.role: Accessible.Button
                        Accessible.name: row.name + ", " + row.subtitle
                        Accessible.selected: row.active
                        onClicked: picker.choose(row.rowID)

                        background: Rectangle {
                            objectName: "face"
                            radius: 10
                            color: row.active || row.highlighted ? MacTheme.accentSoft : MacTheme.canvas
                            border.width: row.highlighted ? 2 : 1
                            border.color: row.active || row.highlighted ? MacTheme.accent : MacTheme.rule
                        }

                        contentItem: RowLayout {
                            spacing: 10

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    objectName: "name"
                                    Layout.fillWidth: true
                                    text: row.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font: CVFont.sans(13, Font.Medium)
                                    color: MacTheme.ink
                                }
                                Text {
                                    objectName: "subtitle"
                                    Layout.fillWidth: true
                                    text: row.subtitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font: CVFont.sans(11.5, Font.Normal)
                                    color: MacTheme.inkMuted
                                }
                            }
                            Item {
                                Layout.minimumWidth: 8
                            }
                            MacCostBadge {
                                visible: row.isConnected
                                kind: row.kind
                            }
                            Text {
                                objectName: "connect"
                                visible: !row.isConnected
                                text: "Connect"
                                textFormat: Text.PlainText
                                font: CVFont.sans(11.5, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                    }

                    MacButton {
                        objectName: "models.revoke"
                        visible: row.group === "free" && sheet.workspace.hasFreeCloudConsent
                        kind: "danger"
                        size: "small"
                        text: "Revoke"
                        Accessible.name: "Revoke Corvane Free consent"
                        onClicked: picker.revoke()
                    }
                }
            }
        }
    }
}
