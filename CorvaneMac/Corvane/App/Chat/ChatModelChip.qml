// The composer's model chip: the next prompt's route with its cost-source badge. A click opens
// the model picker in a popover anchored above the chip; the popover is open exactly while the
// workspace's `showAllModels` is true once the screen has appeared, so the menu command's opening
// shows the same one.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

T.AbstractButton {
    id: chip

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace
    required property ChatScreenState screen

    TextMetrics {
        id: hintText
        text: "Ctrl+K"
        font: CVFont.mono(10, Font.Normal)
    }

    readonly property string routeText: chip.workspace.currentRouteDetail !== ""
                                        ? chip.workspace.currentRouteDetail : chip.workspace.routeTarget

    TextMetrics {
        id: routeMetrics
        text: chip.routeText
        font: CVFont.sans(12, Font.Medium)
    }

    /// The least width that still shows the badge, the hint and the start of the route text.
    readonly property real leastWidth: implicitWidth - routeMetrics.advanceWidth + Math.min(routeMetrics.advanceWidth, 72)

    objectName: "chat.models"
    implicitHeight: 28
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: 8
    rightPadding: 8
    focusPolicy: Qt.NoFocus

    Accessible.role: Accessible.Button
    Accessible.name: "Model: " + chip.workspace.routeTarget + ". " + MacFormat.badgeLabel(chip.workspace.currentRouteKind)

    onClicked: chip.screen.openModels()

    background: Rectangle {
        radius: 8
        color: MacTheme.canvas
        border.width: 1
        border.color: MacTheme.rule
    }

    // The route text is the part that gives way: a long model id is cut with an ellipsis, and the
    // badge, chevron and hint keep their room.
    contentItem: RowLayout {
        spacing: 8

        MacCostBadge {
            kind: chip.workspace.currentRouteKind
        }
        Text {
            objectName: "chat.models.route"
            Layout.fillWidth: true
            // Whole pixels: a layout that rounds a fractional width down would cut a name that fits.
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
            text: chip.routeText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: CVFont.sans(12, Font.Medium)
            color: MacTheme.ink
        }
        SymbolIcon {
            name: "chevron.down"
            size: 9
            color: MacTheme.inkMuted
        }
        Rectangle {
            implicitWidth: Math.ceil(hintText.advanceWidth) + 10
            implicitHeight: Math.ceil(hintText.height) + 3
            radius: 4
            color: MacTheme.raised
            border.width: 1
            border.color: MacTheme.ruleStrong

            Text {
                anchors.centerIn: parent
                text: "Ctrl+K"
                textFormat: Text.PlainText
                font: CVFont.mono(10, Font.Normal)
                color: MacTheme.inkMuted
            }
        }
    }

    T.Popup {
        id: popover
        objectName: "models.popover"
        // A template popup has no size of its own: it takes its content's.
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        // Above the chip, its left edge on the chip's. Its top stays where it opened while a
        // search shrinks the list; it moves up only when the content grows.
        property real anchoredHeight: 0
        y: -Math.max(anchoredHeight, implicitHeight) - 8
        x: 0
        onAboutToShow: anchoredHeight = 0
        onImplicitHeightChanged: if (opened) anchoredHeight = Math.max(anchoredHeight, implicitHeight)
        onOpened: anchoredHeight = implicitHeight
        padding: 0
        modal: false
        focus: true
        visible: chip.screen.pickerShown
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onClosed: chip.workspace.showAllModels = false

        background: Rectangle {
            radius: 12
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.ruleStrong
        }

        // The picker is made by a Loader, which in Qt 6.4 cannot make bound components.
        // qmllint disable unqualified
        contentItem: Loader {
            // A new picker each time the popover opens, so the search starts empty.
            active: popover.visible
            sourceComponent: MacModelPickerSheet {
                nav: chip.nav
                workspace: chip.workspace
            }
        }
    }
}
