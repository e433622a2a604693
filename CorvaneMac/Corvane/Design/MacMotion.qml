// Animates changes of the property it is put on with an ease-out of 0.18 seconds, or not at all
// when reduced motion is asked for: `MacMotion on x {}`.
import QtQuick
import Corvane.Design

Behavior {
    enabled: !MacTheme.reduceMotion

    PropertyAnimation {
        duration: 180
        easing.type: Easing.OutCubic
    }
}
