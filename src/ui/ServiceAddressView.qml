// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The start view while no launcher service is known: what the address is for, and the form that asks for it.
FocusScope {
    id: view

    required property AppState appState

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 32)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(parent.width - 32, 520)
            x: (parent.width - width) / 2
            y: Math.max(16, (parent.height - implicitHeight) / 2)
            spacing: 8
            Label {
                objectName: "serviceHeading"
                text: "Connect to a launcher service"
                font.bold: true
                font.pixelSize: 16
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                text: "Hearthmark signs you in and finds the game versions through a launcher service. "
                      + "Enter the address you were given."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ServiceAddressForm {
                appState: view.appState
                focusField: true
                Layout.fillWidth: true
            }
        }
    }
}
