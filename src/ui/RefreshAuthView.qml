// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The credential refresh view: starts the refresh when it appears and shows its progress or outcome.
FocusScope {
    id: view

    required property AppState appState
    property alias viewModel: vm

    RefreshViewModel {
        id: vm
        appState: view.appState
    }

    Component.onCompleted: vm.start()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        Item { Layout.fillHeight: true }
        Label {
            visible: vm.signingIn
            text: "Retrieving Minecraft Credentials..."
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BusyIndicator {
            visible: vm.signingIn
            running: vm.signingIn
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Animation
            Accessible.name: "Retrieving credentials"
        }
        Label {
            objectName: "refreshMessage"
            visible: !vm.signingIn
            text: vm.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // The service could not renew the sign-in just now; it is kept, and the exchange can run again.
        Button {
            objectName: "refreshTryAgainButton"
            visible: vm.canRetry
            text: "Try Again"
            highlighted: true
            focus: vm.canRetry
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: "Renew the saved sign-in again"
            onClicked: vm.start()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            FocusRing {}
        }
        Item { Layout.fillHeight: true }
    }
}
