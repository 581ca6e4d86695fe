// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The sign-in view: "Sign In" (with why, when the service refused the saved sign-in), or the wait for the browser
// with the page's address to open by hand, a field for the address the browser ends on, a Cancel, and the error
// alert.
FocusScope {
    id: view

    required property AppState appState
    property alias viewModel: vm

    SignInViewModel {
        id: vm
        appState: view.appState
        // Each attempt starts with an empty paste field and an address not yet copied.
        onSigningInChanged: {
            copyButton.copied = false
            pasteField.clear()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        Item { Layout.fillHeight: true }
        Label {
            objectName: "signInNotice"
            visible: !vm.signingIn && view.appState.signInNotice !== ""
            text: view.appState.signInNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // What signing in is for, in one line.
        Label {
            objectName: "signInPurpose"
            visible: !vm.signingIn
            text: "Sign in with your Microsoft account to download and play the game."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // Offline: signing in is for the service, which cannot be reached now.
        Label {
            objectName: "signInNeedsService"
            visible: !vm.signingIn && view.appState.offline
            text: "Signing in needs the launcher service, which cannot be reached now."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "signInButton"
            visible: !vm.signingIn
            enabled: !view.appState.offline
            text: "Sign In"
            focus: true
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Button
            Accessible.name: text
            onClicked: vm.signIn()
            FocusRing {}
        }
        // How the last attempt ended, when that was the player's own choice.
        Label {
            objectName: "signInNote"
            visible: !vm.signingIn && vm.note !== ""
            text: vm.note
            textFormat: Text.PlainText
            font.pixelSize: 11
            opacity: 0.75
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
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
            text: vm.browserHint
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
            Layout.preferredHeight: 32
            Layout.preferredWidth: 32
            Accessible.role: Accessible.Animation
            Accessible.name: "Waiting for the sign-in"
        }

        // For a browser that does not open: the address to open by hand, and the one it ends on to paste back.
        Label {
            objectName: "startAddressHint"
            visible: vm.signingIn && vm.startAddress !== ""
            text: vm.browserOpened ? "If no page opened, open this address in a web browser:"
                                   : "No web browser could be opened. Open this address in a web browser:"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            visible: vm.signingIn && vm.startAddress !== ""
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            TextField {
                id: addressField
                objectName: "startAddressField"
                text: vm.startAddress
                readOnly: true
                selectByMouse: true
                Layout.fillWidth: true
                Accessible.role: Accessible.EditableText
                Accessible.name: "Sign-in page address"
                Accessible.description: text
                // The address reads from its start; with the focus it is selected whole, ready to copy.
                onTextChanged: cursorPosition = 0
                onActiveFocusChanged: if (activeFocus) selectAll()
            }
            Button {
                id: copyButton
                objectName: "copyAddressButton"
                property bool copied: false
                text: copied ? "Copied" : "Copy"
                Accessible.role: Accessible.Button
                Accessible.name: copied ? "Address copied" : "Copy the address"
                onClicked: {
                    addressField.selectAll()
                    addressField.copy()
                    addressField.deselect()
                    copied = true
                }
            }
        }
        Label {
            visible: vm.signingIn && vm.startAddress !== ""
            text: "Then paste the hearthmark: address the browser was sent to:"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            visible: vm.signingIn && vm.startAddress !== ""
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            TextField {
                id: pasteField
                objectName: "pasteAddressField"
                placeholderText: "hearthmark://..."
                selectByMouse: true
                Layout.fillWidth: true
                Accessible.role: Accessible.EditableText
                Accessible.name: "Address the browser was sent to"
                onAccepted: useButton.clicked()
            }
            Button {
                id: useButton
                objectName: "usePastedAddressButton"
                text: "Continue"
                enabled: pasteField.text.trim() !== ""
                Accessible.role: Accessible.Button
                Accessible.name: "Continue with the pasted address"
                onClicked: if (vm.usePastedAddress(pasteField.text)) pasteField.clear()
            }
        }
        Label {
            objectName: "pasteMessage"
            visible: vm.signingIn && vm.pasteMessage !== ""
            text: vm.pasteMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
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
