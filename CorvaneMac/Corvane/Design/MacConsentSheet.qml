// Asks once, before a prompt first goes to the shared free cloud pool, whether it may leave this
// computer. Meant as the content of a modal popup: it never closes itself; each button runs its
// own action once per press, and the actions close it. Focus stays inside; Return allows unless a
// button has focus (that button then runs its own action) and Escape cancels, but only for a key
// pressed while the sheet is shown: the repeats of a Return held down since the composer never
// consent.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design

MacModalScope {
    id: sheet

    /// The sheet's fill.
    property alias color: fill.color

    /// A connected plan offered instead of the free pool; undefined when there is none.
    property var planName: undefined
    /// Run by "Allow and send".
    property var allow: null
    /// Run by the plan button; the button shows only when both this and `planName` are given.
    property var usePlan: null
    /// Run by "Cancel".
    property var cancel: null

    readonly property bool offersPlan: planName !== undefined && planName !== null && typeof usePlan === "function"

    function run(action) {
        if (typeof action === "function")
            action()
    }

    objectName: "consent.sheet"
    width: 420
    implicitWidth: 420
    implicitHeight: stack.implicitHeight + 48
    focus: true

    Accessible.role: Accessible.Dialog
    Accessible.name: title.text

    Component.onCompleted: forceActiveFocus()
    onVisibleChanged: if (visible) forceActiveFocus()

    onAccepted: sheet.run(sheet.allow)
    onCancelled: sheet.run(sheet.cancel)

    Rectangle {
        id: fill
        anchors.fill: parent
        color: MacTheme.panel
    }

    ColumnLayout {
        id: stack
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14

        MacTag {
            text: "Free Cloud"
            systemImage: "cloud.fill"
            tone: "amber"
        }

        Text {
            id: title
            objectName: "consent.title"
            Layout.fillWidth: true
            text: "Use Corvane Free?"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.tracked(CVFont.sans(20, Font.DemiBold), -0.3)
            color: MacTheme.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Text {
            id: explanation
            objectName: "consent.explanation"
            Layout.fillWidth: true
            text: "This model runs in the cloud and is shared with other people. Your prompt leaves this computer to be answered. Receipts stay here."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(13.5, Font.Normal)
            lineHeightMode: Text.FixedHeight
            lineHeight: explanationMetrics.height + 3
            color: MacTheme.inkSoft
            FontMetrics {
                id: explanationMetrics
                font: explanation.font
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            MacPrimaryButton {
                objectName: "consent.allow"
                text: "Allow and send"
                size: "large"
                fullWidth: true
                onClicked: sheet.run(sheet.allow)
            }
            MacOutlineButton {
                objectName: "consent.usePlan"
                visible: sheet.offersPlan
                text: "Use " + String(sheet.planName) + " instead"
                size: "large"
                fullWidth: true
                onClicked: sheet.run(sheet.usePlan)
            }
            T.AbstractButton {
                id: cancelButton
                objectName: "consent.cancel"
                Layout.fillWidth: true
                Layout.minimumHeight: 32
                implicitHeight: Math.max(32, implicitContentHeight)
                text: "Cancel"
                Accessible.role: Accessible.Button
                Accessible.name: text
                onClicked: sheet.run(sheet.cancel)
                background: Item {
                    MacFocusMark {
                        shown: cancelButton.visualFocus
                        cornerRadius: 8
                        outset: 0
                    }
                }
                contentItem: Text {
                    text: cancelButton.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: CVFont.sans(13, Font.Medium)
                    color: MacTheme.inkMuted
                    opacity: cancelButton.pressed ? 0.6 : 1
                }
            }
        }

        Text {
            objectName: "consent.footnote"
            Layout.fillWidth: true
            text: "Asked once, and again only if the terms change. You can switch model any time from the picker."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
        }
    }
}
