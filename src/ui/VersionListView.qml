// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Hearthmark

// The list of game versions: favourites first, one row per manifest entry, with Play, the launch's status and
// the export of a row's patched version document.
FocusScope {
    id: view

    required property AppState appState
    property string selectedVersionId: ""
    readonly property alias model: rows
    readonly property alias list: list

    VersionListModel {
        id: rows
        appState: view.appState
    }

    ListView {
        id: list
        objectName: "versionList"
        anchors.fill: parent
        model: rows
        clip: true
        focus: true
        keyNavigationEnabled: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: "Versions"
        ScrollBar.vertical: ScrollBar {
            Accessible.role: Accessible.ScrollBar
            Accessible.name: "Scroll versions"
        }
        delegate: VersionListRowView {
            width: ListView.view.width - (list.ScrollBar.vertical.visible ? list.ScrollBar.vertical.width : 0)
            selected: view.selectedVersionId !== "" && versionId === view.selectedVersionId
            onToggleFavoriteRequested: rows.toggleFavorite(index)
            onPlayRequested: rows.play(index)
            onStopRequested: rows.stop(index)
            onShowLogRequested: view.showLog(index)
            onExportRequested: view.exportModifiedVersion(index, versionId)
        }
    }

    // The log of the row's last launch, in a window of its own that follows it while the game runs.
    function showLog(row) {
        const log = rows.logOf(row)
        if (!log)
            return
        logView.log = log
        logView.show()
        logView.raise()
        logView.requestActivate()
    }

    GameLogView {
        id: logView
        objectName: "logView"
    }

    // A Save dialog in the versions folder, suggesting "<id>.json".
    function exportModifiedVersion(row, versionId) {
        saveDialog.row = row
        const folder = rows.exportFolder()
        if (folder.toString() !== "") {
            saveDialog.currentFolder = folder
            saveDialog.selectedFile = folder + "/" + encodeURIComponent(versionId + ".json")
        }
        saveDialog.open()
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        property int row: -1
        title: "Save Version JSON"
        fileMode: FileDialog.SaveFile
        // Qt's own dialog labels its button "Open" in every mode.
        acceptLabel: "Save"
        nameFilters: ["JSON (*.json)"]
        defaultSuffix: "json"
        onAccepted: rows.exportVersion(row, selectedFile)
    }
}
