pragma ComponentBehavior: Bound
// The sheet that adds one bot to the roster: a name, an engine and, for Ollama and MLX, a model
// name. "Add" waits for the model: on success the sheet closes and the bot reaches the sidebar
// through the roster; any failure shows the one error line and keeps every field. While an add
// is in flight "Add" is disabled and a small busy indicator shows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

SheetFrame {
    id: sheet

    required property AppModel model

    objectName: "agents.botEditor"
    implicitWidth: 440
    implicitHeight: Math.max(300, editorForm.implicitHeight + 120)
    title: "Add Bot"
    confirmTitle: "Add"
    confirmEnabled: editor.canAdd && !editor.busy
    namePrefix: "agents.botEditor"

    onCancelled: sheet.model.showAddBot = false
    onConfirmed: editor.add()

    status: BusyIndicator {
        objectName: "agents.botEditor.busy"
        width: 18
        height: 18
        visible: editor.busy
        running: editor.busy
    }

    BotEditorState {
        id: editor
        model: sheet.model
        onDismissed: sheet.model.showAddBot = false
    }

    Component.onCompleted: nameField.forceActiveFocus(Qt.TabFocusReason)

    GridLayout {
        id: editorForm
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 10

        FormLabel {
            text: "Name"
        }
        MacInputField {
            id: nameField
            objectName: "agents.botEditor.name"
            Layout.fillWidth: true
            placeholderText: "Name"
            text: editor.name
            onTextEdited: editor.name = text
        }
        FormLabel {
            text: "Engine"
        }
        MacComboBox {
            id: enginePicker
            objectName: "agents.botEditor.engine"
            Layout.fillWidth: true
            model: editor.engines
            currentIndex: editor.engineRow
            Accessible.name: "Engine"
            onActivated: editor.engine = currentText
        }
        FormLabel {
            objectName: "agents.botEditor.modelLabel"
            visible: editor.showsModel
            text: "Model"
        }
        MacInputField {
            objectName: "agents.botEditor.model"
            Layout.fillWidth: true
            visible: editor.showsModel
            placeholderText: "Model"
            text: editor.modelName
            onTextEdited: editor.modelName = text
        }
    }
    Text {
        objectName: "agents.botEditor.error"
        Layout.fillWidth: true
        visible: editor.errorMessage !== ""
        text: editor.errorMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.danger
    }
    Item {
        Layout.fillHeight: true
    }

    component FormLabel: Text {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        textFormat: Text.PlainText
        font: CVFont.sans(13, Font.Normal)
        color: MacTheme.ink
    }
}
