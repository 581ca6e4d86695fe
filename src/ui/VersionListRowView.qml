// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// One version: the star, the title and release time, and the status area of the launch (Play, progress,
// Stop), with a context menu offering the same actions and the export.
ItemDelegate {
    id: row

    required property int index
    required property string title
    required property string versionId
    required property string versionKey
    required property string releaseTime
    required property bool favorite
    // The row's own version's launch, from the list model.
    required property int launchState
    required property string stepText
    required property real stepProgress
    required property string launchNote
    required property bool installed // a launch would need nothing from the network
    required property string installMark // "Installed", "Partly installed: N files missing", or empty
    required property string unavailableReason // offline: why it cannot be played now
    required property string failureText
    required property string failureCause
    required property string exitText
    required property bool hasLog
    // Another version is being prepared or runs: this row offers Play only in its menu.
    required property bool otherBusy
    property bool selected: false

    signal toggleFavoriteRequested
    signal playRequested
    signal stopRequested
    signal showLogRequested
    signal exportRequested

    readonly property bool isStarting: launchState === States.Launch.Starting
    readonly property bool isRunning: launchState === States.Launch.Running
    readonly property bool isFailed: launchState === States.Launch.Failed
    // The text beside the buttons: the step, the failure, how the last game ended, or why it cannot play now.
    readonly property string statusText: isStarting ? stepText : isFailed ? failureText
                                         : exitText !== "" ? exitText : unavailableReason
    readonly property bool showsProblem: isFailed || (launchState === States.Launch.Idle && exitText !== "")
    highlighted: selected
    focusPolicy: Qt.StrongFocus
    // The row a keyboard menu is for, and the row with the focus, show a frame.
    readonly property bool framed: visualFocus || contextMenu.opened
    padding: 6
    leftPadding: 4
    rightPadding: 8
    // Every row the same height, whatever it shows: long texts are cut to their lines here and shown whole in a
    // tooltip (and to a screen reader).
    implicitHeight: 58
    Accessible.role: Accessible.ListItem
    Accessible.name: title + ", " + releaseTime + (installMark !== "" ? ", " + installMark : "")
    Accessible.description: statusText

    Rectangle {
        objectName: "focusFrame"
        parent: row.background
        anchors.fill: parent
        visible: row.framed
        color: "transparent"
        border.width: 2
        border.color: row.palette.highlight
        radius: 3
    }

    // The menu offers the log only once the version has one, after the favourite item.
    Component {
        id: showLogItem
        MenuItem {
            objectName: "showLogItem"
            text: "Show Log"
            Accessible.name: text
            onTriggered: row.showLogRequested()
        }
    }

    function openContextMenu(x, y) {
        const logOffered = contextMenu.count > 4
        if (row.hasLog && !logOffered)
            contextMenu.insertItem(2, showLogItem.createObject(contextMenu))
        else if (!row.hasLog && logOffered)
            contextMenu.takeItem(2).destroy()
        if (row.ListView.view)
            row.ListView.view.currentIndex = row.index
        contextMenu.popup(row, x, y)
    }

    Keys.onMenuPressed: openContextMenu(width / 2, height / 2)
    // Return on a row plays it, as its Play button would.
    Keys.onReturnPressed: playFromKeyboard()
    Keys.onEnterPressed: playFromKeyboard()
    function playFromKeyboard() {
        if (playButton.visible && playButton.enabled)
            row.playRequested()
    }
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
            // The mark follows the time on its line, and goes below it where the line is too narrow for both
            // (the row has room for a third line), so that "Partly installed: N files missing" is read whole.
            Flow {
                id: timeLine
                spacing: 6
                Layout.fillWidth: true
                Label {
                    objectName: "releaseTimeText"
                    text: row.releaseTime
                    width: Math.min(implicitWidth, timeLine.width)
                    font.pixelSize: 11
                    opacity: 0.75
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Label {
                    objectName: "installedMark"
                    visible: row.installMark !== ""
                    text: row.installMark
                    width: Math.min(implicitWidth, timeLine.width)
                    font.pixelSize: 11
                    font.bold: true
                    color: row.installed ? "#2e7d32" : "#a35a00"
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }

        ColumnLayout {
            objectName: "statusText"
            visible: row.isStarting || row.showsProblem || row.unavailableReason !== ""
            spacing: 2
            Layout.maximumWidth: Math.min(280, Math.max(140, row.width * 0.4))
            Label {
                id: statusLabel
                objectName: "statusLabel"
                text: row.statusText
                textFormat: Text.PlainText
                // Failure texts carry long digests: wrap them anywhere rather than cut them.
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: row.showsProblem ? "#c62828" : row.palette.text
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                // Qt sets a label's accessible name from its text only while accessibility is active.
                Accessible.name: text
                HoverHandler {
                    id: statusHover
                }
                ToolTip.visible: statusHover.hovered && truncated
                ToolTip.text: text
            }
            Label {
                id: causeLabel
                objectName: "causeLabel"
                visible: row.isFailed && row.failureCause !== ""
                text: row.failureCause
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 10
                opacity: 0.8
                color: row.palette.text
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                // Needed although it repeats the text: Qt fills it in only while accessibility is active.
                Accessible.name: text
                HoverHandler {
                    id: causeHover
                }
                // Below the cause: above it, it would cover the failure text.
                ToolTip {
                    objectName: "causeToolTip"
                    visible: causeHover.hovered && causeLabel.truncated
                    text: causeLabel.text
                    y: causeLabel.height + 4
                }
            }
            Label {
                objectName: "noteLabel"
                visible: row.isStarting && row.launchNote !== ""
                text: row.launchNote
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 10
                color: row.palette.text
                horizontalAlignment: Text.AlignRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                // Needed although it repeats the text: Qt fills it in only while accessibility is active.
                Accessible.name: text
            }
            ProgressBar {
                objectName: "launchProgress"
                visible: row.isStarting
                indeterminate: row.stepProgress < 0
                value: Math.max(0, row.stepProgress)
                Layout.fillWidth: true
                Layout.preferredWidth: 140
                Layout.preferredHeight: 10
                Accessible.role: Accessible.ProgressBar
                Accessible.name: row.stepText
            }
        }

        AppStoreButton {
            objectName: "logButton"
            visible: (row.showsProblem || row.isRunning) && row.hasLog
            primary: false
            text: "Show Log"
            highlighted: row.selected
            Accessible.name: "Show Log of " + row.versionId
            onClicked: row.showLogRequested()
        }
        AppStoreButton {
            objectName: "startingButton"
            visible: row.isStarting
            text: "Starting..."
            enabled: false
            highlighted: row.selected
        }
        AppStoreButton {
            objectName: "runningButton"
            visible: row.isRunning
            text: "Running..."
            enabled: false
            highlighted: row.selected
        }
        AppStoreButton {
            objectName: "stopButton"
            visible: row.isRunning
            text: "Stop"
            icon.source: "qrc:/Hearthmark/icons/xmark.circle.svg"
            highlighted: row.selected
            Accessible.name: "Stop " + row.versionId
            onClicked: row.stopRequested()
        }
        AppStoreButton {
            id: playButton
            objectName: "playButton"
            visible: !row.isStarting && !row.isRunning && !row.otherBusy
            // Offline, a version that needs the network says why beside a Play that cannot be pressed.
            enabled: row.unavailableReason === ""
            text: "Play"
            highlighted: row.selected
            Accessible.name: "Play " + row.versionId
            Accessible.description: row.unavailableReason
            toolTipText: row.unavailableReason !== "" ? row.unavailableReason : "Play " + row.versionId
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
            enabled: row.unavailableReason === ""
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
