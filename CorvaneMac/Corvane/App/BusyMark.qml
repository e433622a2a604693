// A small turning mark shown beside a button whose action has run for a while.
import QtQuick
import Corvane.Design

SymbolIcon {
    id: mark

    name: "arrow.triangle.2.circlepath"
    size: 13
    color: MacTheme.inkMuted

    RotationAnimator on rotation {
        running: mark.visible
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
    }
}
