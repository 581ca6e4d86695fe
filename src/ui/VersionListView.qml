// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Hearthmark

// The list of game versions: favourites first, one row per manifest entry, with Play, the launch's status and
// the export of a row's patched version document; above it a filter by id as you type (Ctrl+F or "/" goes there,
// Escape clears it) and the version types as toggles. Home, End, Page Up and Page Down move through the rows,
// and the keyboard focus stays on its version when the list is rebuilt.
FocusScope {
    id: view

    required property AppState appState
    property string selectedVersionId: ""
    readonly property alias model: rows
    readonly property alias shown: shown
    readonly property alias list: list
    readonly property alias filterField: filterField

    VersionListModel {
        id: rows
        appState: view.appState
    }

    VersionFilterModel {
        id: shown
        rows: rows
        text: filterField.text
        releases: releasesToggle.checked
        snapshots: snapshotsToggle.checked
        oldVersions: oldToggle.checked
    }

    Shortcut {
        sequences: [StandardKey.Find, "/"]
        onActivated: filterField.forceActiveFocus(Qt.ShortcutFocusReason)
    }

    // Where the keyboard was when the rows are rebuilt (a star, an outside change of the favourites, a launch's
    // end): the same version's same control has it again afterwards.
    property string keptVersion: ""
    property string keptControl: ""
    Connections {
        target: shown
        function onModelAboutToBeReset() {
            const focused = view.Window.activeFocusItem
            view.keptVersion = ""
            if (!list.currentItem || !focused || !view.within(focused, list))
                return
            view.keptVersion = list.currentItem.versionKey
            view.keptControl = focused === list.currentItem ? "" : focused.objectName
        }
        function onModelReset() {
            if (view.keptVersion !== "")
                Qt.callLater(view.restoreFocus, view.keptVersion, view.keptControl)
        }
    }

    function within(item, ancestor) {
        for (let at = item; at; at = at.parent)
            if (at === ancestor)
                return true
        return false
    }

    function findNamed(item, name) {
        if (!item || name === "")
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    function restoreFocus(versionKey, control) {
        const row = shown.rowOf(versionKey)
        if (row < 0)
            return
        list.currentIndex = row
        list.positionViewAtIndex(row, ListView.Contain)
        const item = list.itemAtIndex(row)
        if (!item)
            return
        const part = findNamed(item, control)
        if (part && part.visible)
            part.forceActiveFocus(Qt.OtherFocusReason)
        else
            item.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Moves the current row (and the keyboard) to another row.
    function moveTo(row) {
        if (list.count === 0)
            return
        const target = Math.max(0, Math.min(list.count - 1, row))
        list.currentIndex = target
        list.positionViewAtIndex(target, ListView.Contain)
        if (list.currentItem)
            list.currentItem.forceActiveFocus(Qt.OtherFocusReason)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            objectName: "filterBar"
            padding: 6
            Layout.fillWidth: true
            Accessible.role: Accessible.Grouping
            Accessible.name: "Filter"
            RowLayout {
                anchors.fill: parent
                spacing: 6
                TextField {
                    id: filterField
                    objectName: "filterField"
                    placeholderText: "Filter by version (Ctrl+F)"
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    Layout.fillWidth: true
                    Layout.minimumWidth: 100
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Filter versions by id"
                    Accessible.description: shown.active ? shown.count + " of " + rows.count + " versions shown"
                                                         : rows.count + " versions"
                    Keys.onEscapePressed: function(event) {
                        event.accepted = text !== ""
                        clear()
                    }
                    // Down goes from the filter to the first row it left.
                    Keys.onDownPressed: view.moveTo(0)
                    onAccepted: view.moveTo(0)
                    FocusRing {}
                }
                FilterToggle {
                    id: releasesToggle
                    objectName: "releasesToggle"
                    text: "Releases"
                    what: "releases"
                }
                FilterToggle {
                    id: snapshotsToggle
                    objectName: "snapshotsToggle"
                    text: "Snapshots"
                    what: "snapshots"
                }
                FilterToggle {
                    id: oldToggle
                    objectName: "oldToggle"
                    text: "Old"
                    what: "old betas and alphas"
                }
            }
        }

        ListView {
            id: list
            objectName: "versionList"
            model: shown
            clip: true
            focus: true
            keyNavigationEnabled: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            Accessible.role: Accessible.List
            Accessible.name: "Versions"
            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "versionScrollBar"
                // Always there, so the player sees where in 900 rows the list is.
                policy: ScrollBar.AlwaysOn
                Accessible.role: Accessible.ScrollBar
                Accessible.name: "Scroll versions"
            }
            Keys.onPressed: function(event) {
                const rowHeight = list.currentItem ? list.currentItem.height : 48
                const page = Math.max(1, Math.floor(list.height / rowHeight) - 1)
                switch (event.key) {
                case Qt.Key_Home: view.moveTo(0); break
                case Qt.Key_End: view.moveTo(list.count - 1); break
                case Qt.Key_PageUp: view.moveTo(list.currentIndex - page); break
                case Qt.Key_PageDown: view.moveTo(list.currentIndex + page); break
                case Qt.Key_Escape:
                    if (filterField.text === "")
                        return
                    filterField.clear()
                    break
                default: return
                }
                event.accepted = true
            }
            delegate: VersionListRowView {
                width: ListView.view.width - scrollBar.width
                selected: view.selectedVersionId !== "" && versionId === view.selectedVersionId
                onToggleFavoriteRequested: rows.toggleFavorite(rows.rowOf(versionKey))
                onPlayRequested: rows.play(rows.rowOf(versionKey))
                onStopRequested: rows.stop(rows.rowOf(versionKey))
                onShowLogRequested: view.showLog(rows.rowOf(versionKey))
                onExportRequested: view.exportModifiedVersion(rows.rowOf(versionKey), versionId)
            }

            Label {
                objectName: "noMatch"
                visible: shown.count === 0 && rows.count > 0
                anchors.centerIn: parent
                width: parent.width - 40
                text: filterField.text.trim() !== "" ? "No version matches \u201c" + filterField.text.trim() + "\u201d."
                                                     : "No version of the types shown."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // A version type shown or not, as the command line's --type.
    component FilterToggle: CheckBox {
        property string what
        checked: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: checked
        Accessible.name: "Show " + what
        ToolTip.visible: hovered
        ToolTip.text: (checked ? "Hide " : "Show ") + what
        ToolTip.delay: 600
        FocusRing {}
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
