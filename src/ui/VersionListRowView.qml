// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// One version: the star, the title and release time, and the status area of the launch (Play, progress,
// Stop), with a context menu offering the same actions and the export.
ItemDelegate {
    id: row

    required property AppState appState
    required property int index
    required property string title
    required property string versionId
    required property string versionKey
    required property string releaseTime
    required property bool favorite
    required property bool installed // offline: playable without the network
    property bool selected: false

    signal toggleFavoriteRequested
    signal playRequested
    signal exportRequested

    readonly property bool isLaunchVersion: appState.launchVersionKey === versionKey
    // "play", "starting", "running", "failed" (failure text and Play) or "" (another version is busy).
    readonly property string statusArea: {
        switch (appState.launchKind) {
        case "starting": return isLaunchVersion ? "starting" : ""
        case "running": return isLaunchVersion ? "running" : ""
        case "failed": return isLaunchVersion ? "failed" : "play"
        }
        return "play"
    }
    readonly property real phaseProgress: {
        switch (appState.launchText) {
        case "Starting Java Download": return appState.javaDownload
        case "Starting Asset Download": return appState.assetDownload
        case "Starting Library Download": return appState.libraryDownload
        }
        return -1
    }

    highlighted: selected
    focusPolicy: Qt.StrongFocus
    padding: 6
    leftPadding: 4
    rightPadding: 8
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + releaseTime + (installed ? ", installed" : "")

    function openContextMenu(x, y) {
        contextMenu.popup(row, x, y)
    }

    Keys.onMenuPressed: openContextMenu(width / 2, height / 2)
    Keys.onPressed: function(event) {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            openContextMenu(width / 2, height / 2)
            event.accepted = true
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: function(eventPoint) { row.openContextMenu(eventPoint.position.x, eventPoint.position.y) }
    }

    contentItem: RowLayout {
        spacing: 6

        ToolButton {
            id: star
            objectName: "star"
            flat: true
            focusPolicy: Qt.StrongFocus
            icon.source: row.favorite ? "qrc:/Hearthmark/icons/star.fill.svg" : "qrc:/Hearthmark/icons/star.svg"
            icon.color: row.favorite ? "#f5c400" : row.palette.buttonText
            icon.width: 18
            icon.height: 18
            display: AbstractButton.IconOnly
            text: row.favorite ? "Remove Favorite" : "Add Favorite"
            Accessible.role: Accessible.CheckBox
            Accessible.checkable: true
            Accessible.checked: row.favorite
            Accessible.name: "Favorite " + row.versionId
            Accessible.description: text
            ToolTip.visible: hovered
            ToolTip.text: text
            ToolTip.delay: 600
            onClicked: row.toggleFavoriteRequested()
        }

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 90
            Label {
                objectName: "title"
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            Label {
                text: row.releaseTime
                font.pixelSize: 11
                opacity: 0.75
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
            Label {
                objectName: "installedMark"
                visible: row.installed
                text: "Installed"
                font.pixelSize: 11
                font.bold: true
                color: "#2e7d32"
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            objectName: "statusText"
            visible: row.statusArea === "starting" || row.statusArea === "failed"
            spacing: 2
            Layout.maximumWidth: Math.min(280, Math.max(140, row.width * 0.4))
            Label {
                id: statusLabel
                objectName: "statusLabel"
                text: row.appState.launchText
                textFormat: Text.PlainText
                // Failure texts carry long digests: wrap them anywhere rather than cut them.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 5
                elide: Text.ElideRight
                font.pixelSize: 11
                color: row.statusArea === "failed" ? "#c62828" : row.palette.text
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                HoverHandler {
                    id: statusHover
                }
                ToolTip.visible: statusHover.hovered && truncated
                ToolTip.text: text
            }
            ProgressBar {
                objectName: "launchProgress"
                visible: row.statusArea === "starting"
                indeterminate: row.phaseProgress < 0
                value: Math.max(0, row.phaseProgress)
                Layout.fillWidth: true
                Layout.preferredWidth: 140
                Accessible.role: Accessible.ProgressBar
                Accessible.name: row.appState.launchText
            }
        }

        AppStoreButton {
            objectName: "startingButton"
            visible: row.statusArea === "starting"
            text: "Starting..."
            enabled: false
            highlighted: row.selected
        }
        AppStoreButton {
            objectName: "runningButton"
            visible: row.statusArea === "running"
            text: "Running..."
            enabled: false
            highlighted: row.selected
        }
        AppStoreButton {
            objectName: "stopButton"
            visible: row.statusArea === "running"
            text: "Stop"
            icon.source: "qrc:/Hearthmark/icons/xmark.circle.svg"
            highlighted: row.selected
            Accessible.name: "Stop " + row.versionId
            onClicked: row.appState.stopRunningGame()
        }
        AppStoreButton {
            objectName: "playButton"
            visible: row.statusArea === "play" || row.statusArea === "failed"
            text: "Play"
            highlighted: row.selected
            Accessible.name: "Play " + row.versionId
            toolTipText: "Play " + row.versionId
            onClicked: row.playRequested()
        }
    }

    Menu {
        id: contextMenu
        objectName: "contextMenu"
        // As wide as the longest item, so no title is cut.
        width: Math.max(implicitWidth, exportItem.implicitWidth + 24)
        MenuItem {
            text: "Play"
            icon.source: "qrc:/Hearthmark/icons/play.circle.svg"
            Accessible.name: text
            onTriggered: row.playRequested()
        }
        MenuItem {
            text: row.favorite ? "Remove Favorite" : "Add Favorite"
            icon.source: row.favorite ? "qrc:/Hearthmark/icons/star.slash.svg" : "qrc:/Hearthmark/icons/star.svg"
            Accessible.name: text
            onTriggered: row.toggleFavoriteRequested()
        }
        MenuSeparator {}
        MenuItem {
            id: exportItem
            text: "Export modified version JSON..."
            Accessible.name: text
            onTriggered: row.exportRequested()
        }
    }
}
