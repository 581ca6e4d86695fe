// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Hearthmark

// The log of one launch: the launcher's lines and the game's output, following it while the game runs and kept
// after it ends, with where the file is.
Window {
    id: view

    property GameLog log: null

    title: log ? log.title : "Log"
    width: 720
    height: 440
    minimumWidth: 360
    minimumHeight: 220
    color: palette.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Label {
            objectName: "logState"
            text: !view.log ? "" : view.log.live ? "Following the game's output" : "The game has ended"
            font.bold: true
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            // Qt sets a label's accessible name from its text only while accessibility is active.
            Accessible.name: text
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                id: logText
                objectName: "logText"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: 11
                text: view.log ? view.log.text : ""
                Accessible.role: Accessible.EditableText
                Accessible.name: "Log"
                Accessible.readOnly: true
                // New lines keep the end in view while the game runs.
                onTextChanged: if (view.log && view.log.live) cursorPosition = length
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "logPath"
                text: view.log && view.log.path !== "" ? "Saved in " + view.log.path : "Kept in memory only"
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 11
                opacity: 0.8
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                // Qt sets a label's accessible name from its text only while accessibility is active.
                Accessible.name: text
            }
            Button {
                objectName: "closeLogButton"
                text: "Close"
                onClicked: view.close()
            }
        }
    }
}
