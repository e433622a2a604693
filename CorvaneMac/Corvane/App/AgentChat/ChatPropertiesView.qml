// How the inspected answer was made: the coordinator with its planning and synthesis times, one
// row per worker subtask, and the receipts line; "No answer selected" without a trace. The rows
// are the inspector state's, rebuilt from the model's inspected trace.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Item {
    id: view

    required property AppModel model

    ChatPropertiesState {
        id: properties
        model: view.model
    }

    Column {
        objectName: "inspector.empty"
        visible: !properties.hasTrace
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 8

        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "info.circle"
            size: 28
            color: MacTheme.inkMuted
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "No answer selected"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(13, Font.Bold)
            color: MacTheme.ink
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Choose Chat Properties on an answer to see how it was made."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(12, Font.Normal)
            color: MacTheme.inkMuted
        }
    }

    Flickable {
        id: form
        objectName: "inspector.form"
        visible: properties.hasTrace
        anchors.fill: parent
        contentWidth: width
        contentHeight: sections.height + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: sections
            x: 12
            y: 4
            width: form.width - 24
            spacing: 14

            InspectorSection {
                title: "Coordinator"

                InspectorValueRow { label: "Bot"; value: properties.coordinatorName; objectName: "inspector.bot" }
                InspectorValueRow { label: "Provider"; value: properties.coordinatorProvider; objectName: "inspector.provider" }
                InspectorValueRow { label: "Planning"; value: properties.planning; objectName: "inspector.planning" }
                InspectorValueRow { label: "Synthesis"; value: properties.synthesis; objectName: "inspector.synthesis" }
            }

            InspectorSection {
                objectName: "inspector.workers"
                title: "Workers"
                hasRows: workerRows.count > 0

                Repeater {
                    id: workerRows
                    model: properties.workers

                    delegate: Column {
                        id: worker

                        required property int index
                        required property string subtaskId
                        required property string name
                        required property string status
                        required property string provider
                        required property string latency

                        objectName: "inspector.worker." + index
                        width: parent.width
                        topPadding: 2
                        bottomPadding: 2
                        spacing: 3

                        RowLayout {
                            width: parent.width
                            spacing: 8

                            Text {
                                objectName: "inspector.worker.name"
                                Layout.fillWidth: true
                                text: worker.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: CVFont.sans(13, Font.Medium)
                                color: MacTheme.ink
                            }
                            Text {
                                objectName: "inspector.worker.status"
                                text: worker.status
                                textFormat: Text.PlainText
                                font: CVFont.sans(10, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                        Text {
                            objectName: "inspector.worker.provider"
                            visible: worker.provider !== ""
                            width: parent.width
                            text: worker.provider
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: CVFont.sans(10, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                        Text {
                            objectName: "inspector.worker.latency"
                            visible: worker.latency !== ""
                            text: worker.latency
                            textFormat: Text.PlainText
                            font: CVFont.sans(10, Font.Normal)
                            color: MacTheme.inkMuted
                        }
                    }
                }
            }

            InspectorSection {
                title: "Receipts"

                Text {
                    objectName: "inspector.receipts"
                    width: parent.width
                    text: "No signed receipts for this answer."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: CVFont.sans(13, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
        }
    }
}
