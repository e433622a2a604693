// A button of the outline kind.
import Corvane.Design

MacButton {
    kind: "outline"
}
