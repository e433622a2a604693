// Every shared component in every kind, size and state, for tests and screenshots only.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

Window {
    id: gallery

    width: 980
    height: 900
    color: MacTheme.canvas
    title: "Gallery"

    readonly property var kinds: ["primary", "outline", "hairline", "danger", "dangerSolid", "soft"]
    readonly property var sizes: ["small", "compact", "regular", "large"]
    property bool privateOnly: false

    Flow {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        ColumnLayout {
            width: 460
            spacing: 8
            MacPageHeader {
                objectName: "header"
                Layout.fillWidth: true
                title: "Design gallery"
                subtitle: "Every component in every kind, size and state, drawn from the theme's tokens in the bundled families."
                MacButton { objectName: "header.trailing"; kind: "hairline"; size: "small"; text: "Trailing" }
            }
            MacSectionLabel { objectName: "section.buttons"; text: "Buttons" }
            Repeater {
                model: gallery.kinds
                delegate: Row {
                    id: kindRow
                    required property string modelData
                    spacing: 6
                    Repeater {
                        model: gallery.sizes
                        delegate: MacButton {
                            required property string modelData
                            objectName: "button." + kindRow.modelData + "." + modelData
                            kind: kindRow.modelData
                            size: modelData
                            text: kindRow.modelData
                            systemImage: modelData === "large" ? "checkmark" : ""
                        }
                    }
                }
            }
            Row {
                spacing: 6
                MacPrimaryButton { objectName: "button.primaryShorthand"; text: "Same" }
                MacButton { objectName: "button.primaryKind"; kind: "primary"; text: "Same" }
                MacOutlineButton { objectName: "button.outlineShorthand"; text: "Same" }
                MacButton { objectName: "button.outlineKind"; kind: "outline"; text: "Same" }
            }
            Row {
                spacing: 6
                MacButton { objectName: "button.longLabel"; kind: "outline"; size: "regular"; text: "A label long enough to make the button wide, never tall" }
            }
            Item {
                objectName: "disabledContainer"
                enabled: false
                implicitWidth: disabledRow.implicitWidth
                implicitHeight: disabledRow.implicitHeight
                Row {
                    id: disabledRow
                    spacing: 6
                    MacButton { objectName: "button.insideDisabled"; kind: "primary"; text: "Disabled by container" }
                    MacSwitch { objectName: "switch.disabled"; text: "Disabled"; checked: true }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                MacPrimaryButton { objectName: "button.fullWidth"; fullWidth: true; size: "large"; text: "Full width" }
            }
            MacSectionLabel { text: "Pills, toggles and tags" }
            MacFlowLayout {
                objectName: "flow.pills"
                Layout.preferredWidth: 460
                Layout.preferredHeight: implicitHeight
                horizontalSpacing: 6
                verticalSpacing: 6
                MacPill { objectName: "pill.zero"; title: "All"; count: 0; selected: true; systemImage: "bubble.left" }
                MacPill { objectName: "pill.unselected"; title: "Cloud"; count: 12; systemImage: "cloud.fill" }
                MacPill { objectName: "pill.noCount"; title: "Local" }
                MacTogglePill { objectName: "toggle.private"; title: "Private Only"; systemImage: "lock"; green: true; isOn: gallery.privateOnly; onIsOnChanged: gallery.privateOnly = isOn }
                MacTogglePill { objectName: "toggle.accent"; title: "Orchestrate"; isOn: true }
                MacTogglePill { objectName: "toggle.greenOff"; title: "Off"; green: true }
                MacTogglePill { objectName: "toggle.accentOff"; title: "Off" }
            }
            MacFlowLayout {
                objectName: "flow.tags"
                Layout.preferredWidth: 460
                Layout.preferredHeight: implicitHeight
                horizontalSpacing: 6
                verticalSpacing: 6
                Repeater {
                    model: ["neutral", "green", "amber", "danger", "accent"]
                    delegate: MacTag {
                        required property string modelData
                        objectName: "tag." + modelData
                        tone: modelData
                        text: modelData
                        systemImage: modelData === "green" ? "checkmark" : ""
                    }
                }
                MacTag { objectName: "tag.mono"; text: "rcpt_01J"; mono: true }
                MacTag { objectName: "tag.long"; text: "A long tag stays on a single line whatever happens" }
            }
        }

        ColumnLayout {
            width: 460
            spacing: 8
            MacSectionLabel { text: "Segmented and switches" }
            MacSegmented {
                objectName: "segmented.mode"
                label: "Route mode"
                selection: "fast"
                options: [
                    { value: "auto_save", title: "Auto", identifier: "chat.mode" },
                    { value: "fast", title: "Fast", count: 0, identifier: "chat.mode.fast" },
                    { value: "best", title: "Best", count: 3 }
                ]
            }
            MacSegmented {
                objectName: "segmented.none"
                label: "No match"
                selection: "missing"
                options: [{ value: 1, title: "One" }, { value: 2, title: "Two" }]
            }
            MacSegmented {
                objectName: "segmented.full"
                Layout.fillWidth: true
                fullWidth: true
                label: "Appearance"
                selection: "light"
                options: [
                    { value: "system", title: "System" },
                    { value: "light", title: "Light", identifier: "appearance.light" },
                    { value: "dark", title: "Dark", identifier: "appearance.dark" }
                ]
            }
            Row {
                spacing: 16
                MacSwitch { objectName: "switch.labelled"; text: "Keep history" }
                MacSwitch { objectName: "switch.on"; text: "On"; checked: true }
                MacSwitch { objectName: "switch.bare"; text: "Hidden label"; showLabel: false }
            }
            MacSectionLabel { text: "Labels, rules and tiles" }
            MacCaption { objectName: "caption"; Layout.fillWidth: true; text: "A caption wraps to the width it is given and always shows its full height, however long it runs." }
            MacHairline { objectName: "hairline" }
            RowLayout {
                Layout.preferredHeight: 24
                MacHairline { objectName: "hairline.vertical"; vertical: true }
                MacBackLink { objectName: "backLink"; title: "Back to keys" }
            }
            Repeater {
                model: [-0.5, 0.25, 1.7, NaN]
                delegate: MacProgressBar {
                    required property int index
                    required property real modelData
                    objectName: "progress." + index
                    Layout.preferredWidth: 100
                    height: 6
                    Layout.preferredHeight: 6
                    fraction: modelData
                    tint: MacTheme.tankColors[index]
                }
            }
            Rectangle {
                Layout.preferredWidth: 200
                Layout.preferredHeight: 60
                color: MacTheme.paper
                MacPerforation { objectName: "perforation.100"; width: 100; y: -4; surface: MacTheme.canvas }
                MacPerforation { objectName: "perforation.11"; x: 120; width: 11; y: -4; surface: MacTheme.canvas }
                MacDashedRule { objectName: "rule.dashed"; y: 20; width: 23 }
                MacDashedRule { objectName: "rule.solid"; y: 30; x: 40; width: 120; dashed: false }
            }
            MacMiniTile {
                objectName: "tile"
                Layout.fillWidth: true
                MacSectionLabel { text: "Spent" }
                Text { text: "$0.42"; font: CVFont.mono(18, Font.Medium); color: MacTheme.ink }
            }
            Row {
                spacing: 12
                CorvaneMacBrandMark { objectName: "brand.100"; size: 100 }
                CorvaneMacBrandMark { size: 28 }
                MacCandyMonogram { objectName: "monogram.grape"; text: "AB"; tone: "c2"; size: 40 }
                Repeater {
                    model: ["c1", "c3", "c4", "c5", "c6"]
                    delegate: MacCandyMonogram {
                        required property string modelData
                        text: modelData.toUpperCase()
                        tone: modelData
                        size: 28
                    }
                }
            }
            Row {
                spacing: 8
                SymbolIcon { objectName: "symbol.known"; name: "checkmark.seal.fill"; size: 18; color: MacTheme.plan }
                SymbolIcon { name: "exclamationmark.triangle"; size: 18; color: MacTheme.warning }
                SymbolIcon { name: "xmark"; size: 18 }
                SymbolIcon { objectName: "symbol.unknown"; name: "no.such.symbol"; size: 18; color: MacTheme.danger }
            }
        }
    }
}
