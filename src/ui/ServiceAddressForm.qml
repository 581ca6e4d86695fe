// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The launcher service's address: a field and Connect (Return in the field connects too), the rule in one line,
// and why the last address was refused or nothing answered there. The start view asks with it when no address is
// known; the settings show and change the one in use with it.
ColumnLayout {
    id: form

    required property AppState appState
    readonly property alias field: addressField
    // The field takes the keyboard focus of the view around it.
    property bool focusField: false

    spacing: 6

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        TextField {
            id: addressField
            objectName: "serviceAddressField"
            text: form.appState.serviceTyped !== "" ? form.appState.serviceTyped : form.appState.serviceAddress
            placeholderText: "https://launcher.example.com/api"
            enabled: !form.appState.connecting
            selectByMouse: true
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            focus: form.focusField
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            Accessible.role: Accessible.EditableText
            Accessible.name: "Launcher service address"
            Accessible.description: form.appState.serviceRule
            onAccepted: form.connect()
            FocusRing {}
        }
        Button {
            objectName: "connectButton"
            text: form.appState.connecting ? "Connecting..." : "Connect"
            enabled: !form.appState.connecting && addressField.text.trim() !== ""
            // The form's default button.
            highlighted: true
            Accessible.role: Accessible.Button
            Accessible.name: "Connect"
            Accessible.description: "Connect to the launcher service at this address"
            onClicked: form.connect()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            FocusRing {}
        }
    }
    Label {
        objectName: "serviceRule"
        text: form.appState.serviceRule
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.8
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Label {
        objectName: "serviceProblem"
        visible: text !== ""
        text: form.appState.serviceProblem
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        color: "#c62828"
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    function connect() {
        if (!form.appState.connecting && addressField.text.trim() !== "")
            form.appState.connectService(addressField.text)
    }
}
