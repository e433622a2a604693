pragma ComponentBehavior: Bound
// The receipt of one routed request as a strip of till paper: short id and privacy badge, the
// exact cost and the saving, which model answered from which pool, privacy, latency, tokens, the
// markup fee (always zero; with the saving left out, and the cost a dash, for a request no model
// answered), the failover trace and whether the signature was verified here. The
// paper keeps its colours in both appearances; its perforated edge is punched in the colour of
// the surface behind it. Read-only: no buttons, no hover, no animation.
import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Corvane.Design

Item {
    id: card

    /// The receipt to draw: a receipt display record (read as a value, never changed).
    property var receipt: null
    /// The colour of the surface the card lies on.
    property color surfaceBehind: MacTheme.panel

    readonly property bool hasReceipt: receipt !== null && receipt !== undefined
    readonly property var trace: hasReceipt && receipt.trace ? receipt.trace : []
    /// Whether a model answered the request: one that none answered (sent nowhere, or refused,
    /// failed or stopped before its first byte) cost, saved and was charged nothing, so no cost,
    /// saving or fee is printed for it. Where its prompt went is printed all the same.
    readonly property bool charged: !hasReceipt || receipt.answered !== false

    component Caption: Text {
        textFormat: Text.PlainText
        font: CVFont.tracked(CVFont.mono(10.5, Font.Normal), 0.3)
        color: MacTheme.paperMuted
    }

    component ReceiptRow: ColumnLayout {
        id: row
        property string label: ""
        property string value: ""
        property color tint: MacTheme.paperInk
        property bool rule: false

        Layout.fillWidth: true
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 10
            Caption {
                Layout.alignment: Qt.AlignTop
                text: row.label
            }
            Text {
                objectName: "value"
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                Layout.alignment: Qt.AlignTop
                text: row.value
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: CVFont.mono(12, Font.DemiBold)
                color: row.tint
            }
        }
        MacDashedRule {
            objectName: "rule"
            Layout.fillWidth: true
            visible: row.rule
            dashed: false
        }
    }

    objectName: "honest.receipt"
    implicitWidth: 288
    implicitHeight: paper.height + 4

    Accessible.role: Accessible.Grouping
    Accessible.name: title.text

    Shape {
        id: paper
        objectName: "receipt.paper"
        width: card.width
        height: content.implicitHeight + 18 + 26

        ShapePath {
            fillColor: MacTheme.paper
            strokeColor: MacTheme.paperRule
            strokeWidth: 1
            startX: 0
            startY: paper.height
            PathLine { x: 0; y: 18 }
            PathArc { x: 18; y: 0; radiusX: 18; radiusY: 18 }
            PathLine { x: paper.width - 18; y: 0 }
            PathArc { x: paper.width; y: 18; radiusX: 18; radiusY: 18 }
            PathLine { x: paper.width; y: paper.height }
            PathLine { x: 0; y: paper.height }
        }
    }

    MacPerforation {
        objectName: "receipt.perforation"
        width: card.width
        height: 8
        y: paper.height - 4
        surface: card.surfaceBehind
    }

    ColumnLayout {
        id: content
        x: 16
        y: 18
        width: card.width - 32
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            spacing: 8
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: MacTheme.paperSignal
            }
            Text {
                id: title
                objectName: "receipt.title"
                Layout.fillWidth: true
                text: "RECEIPT " + (card.hasReceipt ? card.receipt.shortID : "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: CVFont.tracked(CVFont.mono(11.5, Font.DemiBold), 0.4)
                color: MacTheme.paperInk
            }
            Rectangle {
                id: badge
                objectName: "receipt.badge"
                // A prompt sent nowhere is private whatever the stored receipt says.
                readonly property bool isPrivate: card.hasReceipt && (card.receipt.badgePrivate ?? card.receipt.isPrivate)
                Layout.leftMargin: 8
                implicitWidth: badgeText.implicitWidth + 14
                implicitHeight: badgeText.implicitHeight + 5
                radius: 4
                color: isPrivate ? MacTheme.paperSignal : "transparent"
                border.width: isPrivate ? 0 : 1
                border.color: MacTheme.paperInk
                Text {
                    id: badgeText
                    objectName: "text"
                    anchors.centerIn: parent
                    text: badge.isPrivate ? "PRIVATE" : "PUBLIC"
                    textFormat: Text.PlainText
                    font: CVFont.tracked(CVFont.mono(10, Font.DemiBold), 0.3)
                    color: badge.isPrivate ? MacTheme.fixed("#faf9f6") : MacTheme.paperInk
                }
            }
        }

        MacDashedRule {
            objectName: "receipt.rule.header"
            Layout.fillWidth: true
            dashed: false
        }

        // Cost
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                spacing: 2
                Caption {
                    text: "Exact cost"
                }
                Text {
                    id: cost
                    objectName: "receipt.cost"
                    readonly property real amount: card.hasReceipt ? card.receipt.costUSD : 0
                    Layout.fillWidth: true
                    text: card.hasReceipt ? card.receipt.costText ?? "" : MacFormat.dollars(0)
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 21
                    font: CVFont.tracked(CVFont.mono(28, Font.Medium), -0.8)
                    // The colour follows the number, not the printed text.
                    color: !card.charged ? MacTheme.paperMuted : amount === 0 ? MacTheme.paperSignal : MacTheme.paperInk
                }
            }
            ColumnLayout {
                objectName: "receipt.saving"
                Layout.alignment: Qt.AlignBottom | Qt.AlignRight
                visible: card.charged
                spacing: 2
                Text {
                    objectName: "receipt.saved"
                    Layout.alignment: Qt.AlignRight
                    text: MacFormat.dollars(card.hasReceipt ? card.receipt.savedUSD : 0)
                    textFormat: Text.PlainText
                    font: CVFont.mono(12, Font.DemiBold)
                    color: MacTheme.paperInk
                }
                Text {
                    Layout.alignment: Qt.AlignRight
                    text: "saved vs flagship"
                    textFormat: Text.PlainText
                    font: CVFont.sans(11, Font.Normal)
                    color: MacTheme.paperMuted
                }
            }
        }

        MacDashedRule {
            Layout.fillWidth: true
        }

        ReceiptRow {
            objectName: "receipt.row.model"
            label: "Model used"
            value: card.hasReceipt ? card.receipt.modelUsed : ""
            rule: true
        }
        ReceiptRow {
            objectName: "receipt.row.pool"
            label: "Pool drawn from"
            value: card.hasReceipt ? card.receipt.cardPoolText ?? "" : ""
            rule: true
        }
        ReceiptRow {
            objectName: "receipt.row.privacy"
            label: "Privacy"
            value: card.hasReceipt ? card.receipt.cardPrivacyText ?? "" : ""
            rule: true
        }
        ReceiptRow {
            objectName: "receipt.row.latency"
            label: "Latency"
            value: MacFormat.integer(card.hasReceipt ? card.receipt.latencyMS : 0) + "ms"
            rule: true
        }
        ReceiptRow {
            objectName: "receipt.row.tokens"
            label: "Tokens"
            value: card.hasReceipt ? card.receipt.tokensText ?? "" : ""
        }

        MacDashedRule {
            Layout.fillWidth: true
            visible: card.charged
        }

        ReceiptRow {
            objectName: "receipt.row.markup"
            visible: card.charged
            label: "Markup fee"
            value: "$0.0000 (0%)"
            tint: MacTheme.paperSignal
        }

        MacDashedRule {
            Layout.fillWidth: true
        }

        // Failover trace
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 4
            Caption {
                text: "Failover trace"
            }
            Text {
                objectName: "receipt.trace.empty"
                visible: card.trace.length === 0
                text: "No attempts recorded"
                textFormat: Text.PlainText
                font: CVFont.mono(11, Font.Normal)
                color: MacTheme.paperMuted
            }
            Repeater {
                model: card.trace
                delegate: RowLayout {
                    id: attempt
                    required property var modelData
                    objectName: "receipt.trace.row"
                    Layout.fillWidth: true
                    Layout.topMargin: 1
                    Layout.bottomMargin: 1
                    spacing: 8
                    Rectangle {
                        objectName: "dot"
                        width: 7
                        height: 7
                        radius: 3.5
                        color: attempt.modelData.ok ? MacTheme.paperSignal : MacTheme.danger
                    }
                    Text {
                        objectName: "provider"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 8
                        text: attempt.modelData.provider
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: CVFont.mono(11, Font.Normal)
                        color: MacTheme.paperInk
                    }
                    Text {
                        objectName: "outcome"
                        Layout.leftMargin: 8
                        Layout.maximumWidth: content.width / 2
                        text: attempt.modelData.outcome
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: CVFont.mono(11, Font.Normal)
                        color: MacTheme.paperMuted
                    }
                }
            }
        }

        // Signature
        RowLayout {
            objectName: "receipt.signature"
            readonly property bool verified: card.hasReceipt && card.receipt.isVerified
            readonly property color ink: verified ? MacTheme.paperSignal : MacTheme.paperMuted
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 6
            SymbolIcon {
                name: parent.verified ? "checkmark.seal.fill" : "exclamationmark.triangle"
                size: 11
                color: parent.ink
            }
            Text {
                objectName: "text"
                Layout.fillWidth: true
                text: parent.verified ? "Signature verified on this computer" : "Signature not verified"
                textFormat: Text.PlainText
                font: CVFont.sans(11, Font.Normal)
                color: parent.ink
            }
        }
    }
}
