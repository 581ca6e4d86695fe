// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The settings sheet's content: who is signed in, "Sign out", the game's memory and the Java it runs on, and the
// launcher service's address.
ColumnLayout {
    id: view

    required property AppState appState
    // The state reads a stored value outside the range (edited by hand) clamped; the stepper steps from there.
    readonly property int memory: appState.selectedMemoryAllocation

    spacing: 10

    Label {
        objectName: "accountText"
        text: view.appState.hasCredentials ? "Currently signed in as: " + view.appState.playerName
              : view.appState.hasRefreshToken ? "A saved sign-in is kept on this computer."
              : "Currently signed out."
        textFormat: Text.PlainText
        elide: Text.ElideRight
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: view.width
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Button {
        objectName: "signOutButton"
        // Also for a saved sign-in the service has not taken yet: the way out of a refresh that cannot finish.
        visible: view.appState.hasCredentials || view.appState.hasRefreshToken
        text: "Sign out"
        Layout.alignment: Qt.AlignHCenter
        Accessible.role: Accessible.Button
        Accessible.name: text
        onClicked: view.appState.signOut()
        FocusRing {}
    }
    MenuSeparator {
        Layout.fillWidth: true
        Accessible.role: Accessible.Separator
        Accessible.name: "Divider"
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        spacing: 8
        Label {
            objectName: "memoryLabel"
            // The amount and its unit are the stepper's own text, so the number is shown once.
            text: "Memory Allocation:"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        SpinBox {
            id: stepper
            objectName: "memoryStepper"
            from: view.appState.minimumMemoryAllocation
            to: view.appState.maximumMemoryAllocation
            stepSize: 1
            value: view.memory
            editable: false
            focus: true
            textFromValue: function(value) { return value + " GB" }
            valueFromText: function(text) { return parseInt(text) }
            Accessible.role: Accessible.SpinBox
            Accessible.name: "Memory Allocation"
            Accessible.description: view.memory + " GB"
            onValueModified: {
                view.appState.selectedMemoryAllocation = value
                value = Qt.binding(function() { return view.memory })
            }
            FocusRing {}
        }
    }
    // The player's own Java executable instead of the downloaded runtime; empty is automatic.
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: view.width
        spacing: 8
        Label {
            text: "Java:"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        TextField {
            id: javaField
            objectName: "javaField"
            // A text field is no Control: its ring shows whenever it has the keyboard.
            readonly property bool visualFocus: activeFocus
            text: view.appState.javaPath
            placeholderText: "Automatic"
            selectByMouse: true
            Layout.preferredWidth: 220
            Layout.fillWidth: true
            ToolTip.visible: hovered && view.appState.javaPath === ""
            ToolTip.text: "Automatic: " + view.appState.automaticJava
            Accessible.role: Accessible.EditableText
            Accessible.name: "Java executable"
            Accessible.description: view.appState.javaPath === "" ? "Automatic: " + view.appState.automaticJava
                                                                  : view.appState.javaPath
            onEditingFinished: {
                view.appState.javaPath = text.trim()
                text = Qt.binding(function() { return view.appState.javaPath })
            }
            FocusRing {}
        }
        Button {
            objectName: "automaticJavaButton"
            text: "Automatic"
            enabled: view.appState.javaPath !== ""
            Accessible.role: Accessible.Button
            Accessible.name: "Automatic Java"
            onClicked: view.appState.javaPath = ""
            FocusRing {}
        }
    }
    MenuSeparator {
        Layout.fillWidth: true
        Accessible.role: Accessible.Separator
        Accessible.name: "Divider"
    }
    Label {
        objectName: "serviceLabel"
        text: view.appState.serviceAddress !== "" ? "Launcher service: " + view.appState.serviceAddress
                                                  : "Launcher service: none"
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // The option or the variable decides for this run: the stored address cannot change it.
    Label {
        objectName: "serviceFixedNote"
        visible: view.appState.serviceFixedBy !== ""
        text: "Set by " + view.appState.serviceFixedBy + " for this run."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.8
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    ServiceAddressForm {
        objectName: "serviceForm"
        visible: view.appState.serviceFixedBy === ""
        appState: view.appState
        Layout.fillWidth: true
    }
    Label {
        objectName: "serviceSignOutNote"
        visible: view.appState.serviceFixedBy === "" && (view.appState.hasCredentials || view.appState.hasRefreshToken)
        text: "Another address signs you out."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.8
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
