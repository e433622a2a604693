// The content of a sheet or overlay, made from a file of this module only while it shows, so that
// the file and the files it uses load when it first opens rather than with the window. Made
// again, over the same models, each time it shows.
import QtQuick

Loader {
    id: content

    /// The content's file, relative to this folder, and the models it is made over (they stay the
    /// same for the content's lifetime).
    required property string file
    required property var models

    function fill() {
        if (content.active)
            content.setSource(Qt.resolvedUrl(content.file), content.models)
    }

    onActiveChanged: content.fill()
    Component.onCompleted: content.fill()
}
