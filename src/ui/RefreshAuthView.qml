import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The credential refresh view: starts the refresh when it appears and shows its progress or outcome.
FocusScope {
    id: view

    required property AppState appState
    readonly property RefreshViewModel viewModel: model

    RefreshViewModel {
        id: model
        appState: view.appState
    }

    Component.onCompleted: model.start()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        Item { Layout.fillHeight: true }
        Label {
            visible: model.signingIn
            text: "Retrieving Minecraft Credentials..."
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BusyIndicator {
            visible: model.signingIn
            running: model.signingIn
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Animation
            Accessible.name: "Retrieving credentials"
        }
        Label {
            objectName: "refreshMessage"
            visible: !model.signingIn
            text: model.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { Layout.fillHeight: true }
    }
}
