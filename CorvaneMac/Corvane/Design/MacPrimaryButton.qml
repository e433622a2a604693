// A button of the primary kind.
import Corvane.Design

MacButton {
    kind: "primary"
}
