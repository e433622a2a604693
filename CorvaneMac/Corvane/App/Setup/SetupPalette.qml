// The set-up card's eleven colours: the design tokens' light values, whatever the window's
// appearance. The row fill is the one colour no token holds.
import QtQuick
import Corvane.Design
import Corvane.App

QtObject {
    readonly property color cardBg: MacTheme.light("panel")
    readonly property color rowBg: MacTheme.fixed("#f5f5f3")
    readonly property color ruleColor: MacTheme.light("rule")
    readonly property color ruleStrongColor: MacTheme.light("ruleStrong")
    readonly property color inkColor: MacTheme.light("ink")
    readonly property color inkSoftColor: MacTheme.light("inkSoft")
    readonly property color mutedColor: MacTheme.light("inkMuted")
    readonly property color signalColor: MacTheme.light("plan")
    readonly property color signalInkColor: MacTheme.light("planInk")
    readonly property color signalSoftColor: MacTheme.light("planSoft")
    readonly property color linkColor: MacTheme.light("link")
}
