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
    objectName: "versionListView"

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
            list.currentItem.forceActiveFocus(Qt.TabFocusReason) // a move by the keyboard: the row shows its frame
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
                onExportRequested: view.exportModifiedVersion(versionKey)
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

    // A Save dialog in the versions folder, with no file name preset. An existing file is replaced only once the
    // player says so.
    function exportModifiedVersion(versionKey) {
        saveDialog.versionKey = versionKey
        const folder = rows.exportFolder()
        // A folder with no name in it: the dialog opens there with the name field empty (an empty selection would
        // send it to the working directory).
        if (folder.toString() !== "") {
            saveDialog.currentFolder = folder
            saveDialog.selectedFile = folder + "/"
        }
        saveDialog.open()
    }

    function saveTo(versionKey, file) {
        rows.exportVersion(rows.rowOf(versionKey), file)
    }

    // Qt's own Save dialog (where the platform has none of its own): its name field is labelled "File name:", and
    // Return in it saves, as the platform's save panels do.
    property Item mendedNameField: null
    function mendSaveDialog() {
        const field = findNamed(view.Window.window ? view.Window.window.contentItem.parent : null, "fileNameTextField")
        if (!field || field === mendedNameField)
            return
        const label = field.parent ? Array.from(field.parent.children).find(function(item) {
            return item !== field && item.text === qsTr("File name")
        }) : null
        if (label)
            label.text = "File name:"
        field.Accessible.name = "File name:"
        field.accepted.connect(function() {
            if (field.text.trim() !== "")
                saveDialog.accept()
        })
        mendedNameField = field
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        property string versionKey
        title: "Save Version JSON"
        fileMode: FileDialog.SaveFile
        // Asked below, the same way whichever dialog the platform shows.
        options: FileDialog.DontConfirmOverwrite
        // Qt's own dialog labels its button "Open" in every mode.
        acceptLabel: "Save"
        nameFilters: ["JSON (*.json)"]
        defaultSuffix: "json"
        onVisibleChanged: if (visible) Qt.callLater(view.mendSaveDialog)
        onAccepted: {
            if (rows.fileExists(selectedFile)) {
                // Made when asked, and gone once answered.
                view.replaceQuestionShown = replaceQuestion.createObject(view, {versionKey: versionKey,
                                                                                 file: selectedFile})
                view.replaceQuestionShown.open()
            } else {
                view.saveTo(versionKey, selectedFile)
            }
        }
    }

    property Dialog replaceQuestionShown: null
    Component {
        id: replaceQuestion
        Dialog {
            id: replaceDialog
            objectName: "replaceDialog"
            property string versionKey
            property url file
            readonly property string name: {
                const path = decodeURIComponent(file.toString())
                return path.substring(path.lastIndexOf("/") + 1)
            }
            title: "\u201c" + name + "\u201d already exists. Do you want to replace it?"
            modal: true
            anchors.centerIn: Overlay.overlay
            width: Math.max(240, Math.min(420, view.width - 40))
            closePolicy: Popup.CloseOnEscape
            Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
            Label {
                width: parent.width
                text: "A file with that name is already in the folder. Replacing it overwrites what it holds."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Cancel is the default: Return keeps the file, as the platform's own question does.
            footer: RingedButtonBox {
                id: replaceButtons
                standardButtons: Dialog.Ok | Dialog.Cancel
                Component.onCompleted: {
                    const replace = standardButton(Dialog.Ok)
                    replace.text = "Replace"
                    replace.objectName = "replaceButton"
                    const keep = standardButton(Dialog.Cancel)
                    keep.objectName = "dontReplaceButton"
                    keep.highlighted = true
                    defaultButton = keep
                }
            }
            onAccepted: view.saveTo(versionKey, file)
            // Back to the Save dialog, to choose another name.
            onRejected: saveDialog.open()
            onClosed: destroy()
        }
    }
}
