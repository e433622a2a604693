// The set-up card's eleven colours. They are fixed and light whatever the window's appearance.
import QtQuick
import Corvane.Design
import Corvane.App

QtObject {
    readonly property color cardBg: "#ffffff"
    readonly property color rowBg: MacTheme.fixed("#f5f5f3")
    readonly property color ruleColor: MacTheme.fixed("#e5e5e1")
    readonly property color ruleStrongColor: MacTheme.fixed("#d4d4d0")
    readonly property color inkColor: MacTheme.fixed("#18181b")
    readonly property color inkSoftColor: MacTheme.fixed("#3f3f46")
    readonly property color mutedColor: MacTheme.fixed("#71717a")
    readonly property color signalColor: MacTheme.fixed("#16a34a")
    readonly property color signalInkColor: MacTheme.fixed("#166534")
    readonly property color signalSoftColor: MacTheme.fixed("rgba(22,163,74,0.10)")
    readonly property color linkColor: MacTheme.fixed("#1f5fd0")
}
