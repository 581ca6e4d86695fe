// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The sign-in view: "Sign In", or the wait for the browser with a Cancel, and the error alert.
FocusScope {
    id: view

    required property AppState appState
    property alias viewModel: vm

    SignInViewModel {
        id: vm
        appState: view.appState
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        Item { Layout.fillHeight: true }
        Button {
            objectName: "signInButton"
            visible: !vm.signingIn
            text: "Sign In"
            focus: true
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: vm.signIn()
            FocusRing {}
        }
        Label {
            visible: vm.signingIn
            text: "Complete login to continue."
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Label {
            visible: vm.signingIn
            text: "If no window appears, quit Safari and try again."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BusyIndicator {
            visible: vm.signingIn
            running: vm.signingIn
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Animation
            Accessible.name: "Waiting for the sign-in"
        }
        Button {
            objectName: "cancelSignInButton"
            visible: vm.signingIn
            text: "Cancel"
            focus: vm.signingIn
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: vm.cancel()
            FocusRing {}
        }
        Item { Layout.fillHeight: true }
    }

    FlagDialog {
        id: errorAlert
        objectName: "authenticationError"
        title: "Authentication Error"
        shown: vm.errorMessageShown
        width: Math.min(360, view.width - 40)
        Label {
            width: parent.width
            text: vm.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        onDismissed: if (vm.errorMessageShown) vm.dismissError()
    }
}
