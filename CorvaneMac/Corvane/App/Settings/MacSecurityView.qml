// The security page: where keys live, how the loopback MCP server is reached, the gateway address
// to copy, and every saved provider key with a two-step revoke (one armed row at a time). The MCP
// bearer token is never shown or copied here; without a gateway host in the build the address
// block says so and nothing can be copied.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane.Design
import Corvane.App

Rectangle {
    id: view

    required property MacNavigation nav
    required property AppModel model
    required property MacRouterWorkspaceModel workspace

    objectName: "security.view"
    color: MacTheme.canvas

    SecurityPageState {
        id: securityState
        workspace: view.workspace
        // A revoked key's row has gone with the focus: the row in its place takes it, or with no
        // key left the control before the list.
        onFocusRowWanted: row => {
            const focused = view.Window.activeFocusItem
            if (focused && focused.visible && focused.activeFocusOnTab)
                return
            keyList.forceLayout()
            const keyRow = row >= 0 ? keyList.itemAtIndex(row) : null
            if (keyRow)
                keyRow.focusRevoke()
            else
                keyArea.nextItemInFocusChain(false)?.forceActiveFocus()
        }
    }

    ScrollView {
        id: scroller

        objectName: "security.scroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        MacPageColumn {
            id: pageColumn

            objectName: "security.column"
            width: scroller.availableWidth
            maxWidth: 640
            spacing: 20

            Column {
                width: pageColumn.columnWidth
                spacing: 4
                MacBackLink {
                    objectName: "security.back"
                    title: "Settings"
                    onClicked: view.nav.settingsPage = "main"
                }
                MacPageHeader {
                    width: parent.width
                    title: "Security & API key"
                }
            }

            MacSettingsGroup {
                objectName: "security.mcp"
                width: pageColumn.columnWidth
                title: "Loopback MCP & gateway"

                Column {
                    width: parent.width
                    padding: 14
                    spacing: 10

                    Row {
                        width: parent.width - 28
                        spacing: 10

                        Rectangle {
                            width: parent.width - 10 - copyButton.width
                            height: endpointText.implicitHeight + 20
                            anchors.verticalCenter: parent.verticalCenter
                            radius: 10
                            color: MacTheme.canvas
                            border.width: 1
                            border.color: MacTheme.rule

                            TextEdit {
                                id: endpointText
                                objectName: "settings.endpoint"
                                x: 14
                                width: parent.width - 28
                                anchors.verticalCenter: parent.verticalCenter
                                text: securityState.gatewayURL !== "" ? securityState.gatewayURL : "Not set in this build"
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                activeFocusOnPress: securityState.gatewayURL !== ""
                                wrapMode: TextEdit.Wrap
                                font: CVFont.mono(12, Font.Normal)
                                color: MacTheme.inkSoft
                                selectionColor: MacTheme.accentSoft
                                selectedTextColor: MacTheme.ink
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        MacOutlineButton {
                            id: copyButton
                            objectName: "security.copy"
                            size: "small"
                            text: securityState.copied ? "Copied" : "Copy"
                            enabled: securityState.gatewayURL !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: securityState.copyGateway()
                        }
                    }
                    MacCaption {
                        width: parent.width - 28
                        text: "OpenAI-compatible gateway base URL for Cursor, OpenCode or local CLI tools."
                    }
                }
                MacHairline {
                    width: parent.width
                }
                MacSettingsRow {
                    objectName: "security.mcp.status"
                    title: "Loopback MCP"
                    Text {
                        objectName: "value"
                        text: view.model.mcpStatus
                        textFormat: Text.PlainText
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkMuted
                    }
                }
                MacSettingsRow {
                    title: "MCP endpoint"
                    TextEdit {
                        objectName: "security.mcp.endpoint"
                        text: view.model.mcpEndpoint !== "" ? view.model.mcpEndpoint : "Not running"
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: view.model.mcpEndpoint !== ""
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkMuted
                        selectionColor: MacTheme.accentSoft
                        selectedTextColor: MacTheme.ink
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                MacSettingsRow {
                    title: "Bearer token"
                    detail: "Required on every loopback call. Held in memory only; never saved to disk."
                    last: true
                    Text {
                        objectName: "security.mcp.bearer"
                        textFormat: Text.PlainText
                        text: view.model.mcpEndpoint !== "" ? "Required" : "None"
                        font: CVFont.mono(12, Font.Normal)
                        color: MacTheme.inkMuted
                    }
                }
            }

            MacSettingsGroup {
                objectName: "security.storage"
                width: pageColumn.columnWidth
                title: "Key storage"

                MacSettingsRow {
                    title: "Device-Only \u00b7 system keyring"
                    detail: "Provider keys live only in this computer\u2019s keyring and never reach Corvane servers."
                    last: true
                    MacTag {
                        text: "Active"
                        systemImage: "lock.fill"
                        tone: "green"
                    }
                }
            }

            MacSettingsGroup {
                id: keysGroup
                objectName: "security.keys"
                width: pageColumn.columnWidth
                title: "Connected keys"

                Item {
                    objectName: "security.keys.empty"
                    visible: securityState.keyCount === 0
                    width: parent.width
                    height: visible ? 52 : 0
                    Text {
                        x: 14
                        width: parent.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        text: "No provider keys connected."
                        font: CVFont.sans(14, Font.Normal)
                        color: MacTheme.inkMuted
                    }
                }
                // The rows are made only near the scroller's view, so a long list of keys opens
                // as fast as a short one: the list covers the part of this area (every row's
                // height) that is in view, and shows the rows there. Every row is equally
                // tall (the last one's hairline is hidden, not left out), which keeps the list's
                // height for rows not yet made exact.
                Item {
                    id: keyArea

                    // The page's column and this group have placed their items: before that the
                    // view's place here is not known and no row is made.
                    readonly property bool placed: keysGroup.y > 0 && keyArea.parent.parent.y > 0
                    // Where the scroller's view starts, from the top of this area.
                    readonly property real viewTop: {
                        (scroller.contentItem as Flickable).contentY
                        scroller.height
                        pageColumn.implicitHeight
                        keyArea.y
                        return -keyArea.mapToItem(scroller.contentItem, 0, 0).y
                    }

                    width: parent.width
                    height: Math.max(0, keyList.contentHeight - 1)

                    MacListView {
                        id: keyList

                        objectName: "security.keys.list"
                        width: parent.width
                        y: Math.max(0, Math.min(keyArea.viewTop, keyArea.height))
                        height: keyArea.placed ? Math.max(0, Math.min(keyArea.viewTop + scroller.height, keyArea.height + 1) - y) : 0
                        contentY: originY + y
                        interactive: false
                        boundsBehavior: Flickable.StopAtBounds
                        model: securityState.keys

                        delegate: Item {
                            id: keyRow

                            required property int index
                            required property string accountID
                            required property string title
                            required property string masked
                            required property string monogram
                            required property string tone
                            required property bool last
                            readonly property bool armed: securityState.confirming === accountID

                            /// Gives the focus to the row's Revoke.
                            function focusRevoke() {
                                revokeButton.forceActiveFocus()
                            }

                            objectName: "security.key." + accountID
                            width: ListView.view.width
                            height: keyLine.height + 1
                            // Rows made while scrolling back come before the later ones for Tab.
                            Component.onCompleted: MacFocusScroll.keepInIndexOrder(keyRow)

                            Item {
                                id: keyLine
                                width: parent.width
                                height: Math.max(52, keyTexts.implicitHeight + 20)

                                MacCandyMonogram {
                                    id: badge
                                    x: 14
                                    anchors.verticalCenter: parent.verticalCenter
                                    size: 22
                                    text: keyRow.monogram
                                    tone: keyRow.tone
                                }
                                Column {
                                    id: keyTexts
                                    x: badge.x + badge.width + 10
                                    width: Math.max(0, controls.x - 10 - 12 - 10 - x)
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 1
                                    Text {
                                        id: keyTitle
                                        objectName: "title"
                                        width: parent.width
                                        text: keyRow.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font: CVFont.sans(14, Font.Normal)
                                        color: MacTheme.ink
                                        HoverHandler { id: titleHover }
                                        MacToolTip {
                                            visible: titleHover.hovered && keyTitle.truncated
                                            text: keyRow.title
                                        }
                                    }
                                    Text {
                                        objectName: "masked"
                                        width: parent.width
                                        text: keyRow.masked
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font: CVFont.mono(12, Font.Normal)
                                        color: MacTheme.inkMuted
                                    }
                                }
                                Row {
                                    id: controls
                                    anchors.right: parent.right
                                    anchors.rightMargin: 14
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 6

                                    // Arming starts on the safe button, ringed; Cancel gives the
                                    // focus back to Revoke.
                                    MacButton {
                                        id: revokeButton
                                        objectName: "security.revoke." + keyRow.accountID
                                        visible: !keyRow.armed
                                        kind: "danger"
                                        size: "small"
                                        text: "Revoke"
                                        onClicked: {
                                            securityState.revoke(keyRow.accountID)
                                            cancelButton.forceActiveFocus(Qt.TabFocusReason)
                                        }
                                    }
                                    MacButton {
                                        objectName: "security.confirm." + keyRow.accountID
                                        visible: keyRow.armed
                                        kind: "dangerSolid"
                                        size: "small"
                                        text: "Confirm"
                                        onClicked: securityState.confirm(keyRow.accountID)
                                    }
                                    MacOutlineButton {
                                        id: cancelButton
                                        objectName: "security.cancel." + keyRow.accountID
                                        visible: keyRow.armed
                                        size: "small"
                                        text: "Cancel"
                                        onClicked: {
                                            securityState.cancel()
                                            revokeButton.forceActiveFocus()
                                        }
                                    }
                                }
                            }
                            MacHairline {
                                objectName: "hairline"
                                visible: !keyRow.last
                                y: keyLine.height
                                width: parent.width
                            }
                        }
                    }
                }
            }
        }
    }
}
