// The Discover section: the catalog of sources as a searchable, filterable grid of cards, and
// the add card over the page while a source is being added.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: screen

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace

    readonly property var pills: [
        { value: "all", title: "All" },
        { value: "plans", title: "Plans" },
        { value: "oneClick", title: "1-click" },
        { value: "local", title: "Local" },
        { value: "keys", title: "Keys" },
        { value: "added", title: "Added" }
    ]
    /// The card whose action control opened the add card; focus goes back to that control (the
    /// add button, or the "Added" mark once the source is added) when the card closes.
    property DiscoverCard opener: null

    objectName: "discover.screen"
    color: MacTheme.canvas

    DiscoverScreenState {
        id: discover
        objectName: "discover.state"
        workspace: screen.workspace
        nav: screen.nav
        onAddingChanged: {
            if (discover.adding === "")
                MacModalScope.returnFocus(screen.opener ? screen.opener.actionControl : null)
        }
    }

    Component.onCompleted: discover.appear()

    ScrollView {
        id: scroller
        objectName: "discover.scroll"
        anchors.fill: parent
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        Flickable {
            id: pageView
            contentWidth: width
            contentHeight: page.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            MacPageColumn {
                id: page
                width: pageView.width
                maxWidth: 820

                MacPageHeader {
                    width: page.columnWidth
                    title: "Discover"
                    subtitle: "Find more AI to add: your plans, one-click sign-in, local models and your own keys."
                }

                // The search capsule: typing writes the workspace's search text at once.
                Rectangle {
                    width: page.columnWidth
                    height: 48
                    radius: 24
                    color: MacTheme.panel
                    border.width: 1
                    border.color: MacTheme.rule

                    TextField {
                        id: search
                        objectName: "discover.search"
                        MacModalScope.mainField: true
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        leftPadding: 0
                        rightPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        background: Item {}
                        font: CVFont.sans(15, Font.Normal)
                        color: MacTheme.ink
                        placeholderText: "Search by name, or try \u201cfree\u201d or \u201cchina\u201d"
                        placeholderTextColor: MacTheme.inkDim
                        selectByMouse: true
                        text: screen.workspace.discoverQuery
                        onTextEdited: screen.workspace.discoverQuery = text
                        Accessible.name: "Search"
                    }
                }

                MacFlowLayout {
                    width: page.columnWidth
                    horizontalSpacing: 6
                    verticalSpacing: 6

                    Repeater {
                        model: screen.pills
                        MacPill {
                            required property var modelData
                            objectName: "discover.pill." + modelData.value
                            title: modelData.title
                            count: discover.counts[modelData.value] ?? 0
                            selected: discover.filter === modelData.value
                            onClicked: discover.filter = modelData.value
                        }
                    }
                }

                GridLayout {
                    id: grid
                    objectName: "discover.grid"
                    width: page.columnWidth
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 12

                    Repeater {
                        model: discover.cards
                        DiscoverCard {
                            id: sourceCard
                            Layout.fillWidth: true
                            Layout.minimumWidth: 10
                            Layout.preferredWidth: (grid.width - grid.columnSpacing) / 2
                            Layout.fillHeight: true
                            onActivated: {
                                screen.opener = sourceCard
                                discover.activate(sourceCard.sourceID)
                            }
                        }
                    }
                }

                MacCaption {
                    objectName: "discover.empty"
                    visible: discover.cards.count === 0
                    width: page.columnWidth
                    topPadding: 8
                    bottomPadding: 8
                    text: "Nothing matches. Try a different search or filter."
                }

                Text {
                    objectName: "discover.notice"
                    visible: screen.workspace.notice !== ""
                    width: page.columnWidth
                    text: screen.workspace.notice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: CVFont.sans(12, Font.Normal)
                    color: MacTheme.inkMuted
                }

                MacCaption {
                    objectName: "discover.footnote"
                    width: page.columnWidth
                    text: "Some sources only work in the Mac or iOS app, so they only appear there. Free message counts are placeholders."
                }
            }
        }
    }

    // The add layer: a dimmed backdrop that closes the card on a click, and the card above it.
    Item {
        id: addLayer
        anchors.fill: parent
        z: 15
        visible: discover.adding !== ""
        onVisibleChanged: {
            if (visible) addCard.focusFirst()
        }

        Rectangle {
            objectName: "discover.backdrop"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.42)
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onClicked: discover.close()
                onWheel: (wheel) => wheel.accepted = true
            }
        }

        DiscoverAddCard {
            id: addCard
            objectName: "discover.addLayer.card"
            anchors.centerIn: parent
            discover: discover
        }
    }
}
