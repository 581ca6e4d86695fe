// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the main window when the launcher cannot start at all (no launcher service configured, or
// one that may not be used): what is wrong, and Quit.
ApplicationWindow {
    id: window

    required property string message

    title: "Hearthmark"
    width: 500
    height: 350
    minimumWidth: 500
    minimumHeight: 350
    visible: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Item { Layout.fillHeight: true }
        Label {
            text: "Hearthmark cannot start"
            font.bold: true
            font.pixelSize: 18
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "startupProblemText"
            text: window.message
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            text: "Quit"
            // The default button: Return quits, and it looks so.
            highlighted: true
            focus: true
            Layout.alignment: Qt.AlignHCenter
            Accessible.name: text
            onClicked: Qt.quit()
            Keys.onReturnPressed: Qt.quit()
            Keys.onEnterPressed: Qt.quit()
        }
        Item { Layout.fillHeight: true }
    }

    Shortcut {
        sequences: [StandardKey.Quit, StandardKey.Cancel, StandardKey.Close]
        onActivated: Qt.quit()
    }
}
