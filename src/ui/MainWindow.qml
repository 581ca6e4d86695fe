// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// A main window: the menus, the toolbar's Settings button, the start view, the settings sheet and the
// application-wide alert. Every window shows the same AppState.
ApplicationWindow {
    id: window

    required property AppState appState
    required property UpdaterViewModel updater
    property HearthmarkApp app: null
    property bool viewSettings: false

    title: "Hearthmark"
    width: 720
    height: 520
    minimumWidth: 500
    minimumHeight: 350

    // The first window to appear starts start-up; later ones find it running or done.
    Component.onCompleted: appState.startInitialize()

    menuBar: MenuBar {
        objectName: "menuBar"
        Accessible.role: Accessible.MenuBar
        Accessible.name: "Menu bar"
        Menu {
            id: applicationMenu
            title: "&Hearthmark"
            // A disabled item takes no pointer: the menu's background finds the pointer over it and says why the
            // updater cannot check, so the item's text stays as short as its menu.
            background: Rectangle {
                implicitWidth: 200
                implicitHeight: 20
                color: applicationMenu.palette.window
                border.color: Qt.darker(applicationMenu.palette.window, 1.4)
                HoverHandler {
                    id: menuHover
                }
                ToolTip {
                    objectName: "checkForUpdatesReason"
                    // Where the item is now: read again as the pointer moves (a mapping has no change signal).
                    function over(position) {
                        const at = checkForUpdatesItem.mapToItem(parent, 0, 0)
                        return position.y >= at.y && position.y < at.y + checkForUpdatesItem.height
                    }
                    visible: menuHover.hovered && !checkForUpdatesItem.enabled && window.updater.unavailableReason !== ""
                             && over(menuHover.point.position)
                    text: window.updater.unavailableReason
                    x: parent.width + 4
                    y: checkForUpdatesItem.y
                    delay: 300
                }
            }
            MenuItem {
                text: "About Hearthmark"
                Accessible.name: text
                onTriggered: aboutDialog.open()
            }
            MenuItem {
                id: checkForUpdatesItem
                objectName: "checkForUpdatesItem"
                text: "Check for Updates\u2026"
                enabled: window.updater.canCheckForUpdates
                Accessible.name: text
                // Why it is disabled: for a screen reader here, and for the pointer in a tooltip (below).
                Accessible.description: window.updater.unavailableReason
                onTriggered: window.updater.checkForUpdates()
            }
            MenuSeparator {}
            MenuItem {
                text: "Quit Hearthmark"
                Accessible.name: text
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "&File"
            MenuItem {
                text: "New Window"
                enabled: window.app !== null
                Accessible.name: text
                onTriggered: window.app.newWindow()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "openLauncherDirectoryItem"
                text: "Open launcher directory"
                enabled: window.appState.launcherDirectory !== ""
                Accessible.name: text
                onTriggered: window.openDirectory(window.appState.launcherDirectory)
            }
            MenuItem {
                objectName: "openMinecraftDirectoryItem"
                text: "Open minecraft directory"
                enabled: window.appState.minecraftDirectory !== ""
                Accessible.name: text
                onTriggered: window.openDirectory(window.appState.minecraftDirectory)
            }
            MenuSeparator {}
            MenuItem {
                text: "Close Window"
                Accessible.name: text
                onTriggered: window.close()
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.New]
        enabled: window.app !== null
        onActivated: window.app.newWindow()
    }
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: window.close()
    }
    Shortcut {
        sequences: [StandardKey.Quit]
        onActivated: Qt.quit()
    }

    // Reads the directory when chosen: nothing happens while it is unknown.
    function openDirectory(path) {
        if (path === "")
            return
        if (app)
            app.openDirectory(path)
        else
            Qt.openUrlExternally("file://" + path)
    }

    header: ToolBar {
        objectName: "toolbar"
        Accessible.role: Accessible.ToolBar
        Accessible.name: "Toolbar"
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "settingsButton"
                text: "Settings"
                display: AbstractButton.IconOnly
                icon.source: "qrc:/Hearthmark/icons/gearshape.svg"
                icon.width: 18
                icon.height: 18
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: "Open Settings"
                ToolTip.visible: hovered
                ToolTip.text: "Open Settings"
                ToolTip.delay: 600
                onClicked: window.viewSettings = true
                FocusRing {}
            }
            Item { Layout.fillWidth: true }
        }
    }

    Preflight {
        id: startView
        objectName: "preflight"
        anchors.fill: parent
        appState: window.appState
        focus: true
    }

    onViewSettingsChanged: viewSettings ? settingsSheet.open() : settingsSheet.close()

    Dialog {
        id: settingsSheet
        objectName: "settingsSheet"
        modal: true
        padding: 16
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, window.width - 40)
        // As tall as its content, up to the window: past that the settings scroll and Close stays in view.
        readonly property bool scrolls: implicitHeight > window.height - 20
        height: scrolls ? window.height - 20 : implicitHeight
        closePolicy: Popup.CloseOnEscape
        focus: true
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
        onClosed: window.viewSettings = false

        Item {
            anchors.fill: parent
            implicitWidth: settingsLoader.implicitWidth
            implicitHeight: settingsLoader.implicitHeight + 12 + closeRow.implicitHeight
            Flickable {
                id: settingsScroll
                objectName: "settingsScroll"
                anchors { top: parent.top; left: parent.left; right: parent.right; bottom: closeRow.top; bottomMargin: 12 }
                contentWidth: width
                contentHeight: settingsLoader.implicitHeight
                clip: true
                interactive: settingsSheet.scrolls
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "settingsScrollBar"
                    policy: settingsSheet.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                // The control the keyboard moves to is scrolled into view.
                function reveal(item) {
                    let inside = item
                    while (inside && inside !== settingsLoader)
                        inside = inside.parent
                    if (!inside || !settingsSheet.scrolls)
                        return
                    const top = item.mapToItem(contentItem, 0, 0).y
                    const bottom = top + item.height
                    if (top < contentY)
                        contentY = Math.max(0, top - 4)
                    else if (bottom > contentY + height)
                        contentY = Math.min(contentHeight - height, bottom - height + 4)
                }

                Loader {
                    id: settingsLoader
                    // The settings view exists only while the sheet is shown.
                    active: settingsSheet.visible
                    // (The sheet goes before the window: while it does, the scroll may be gone already.)
                    width: settingsScroll ? settingsScroll.width - (settingsSheet.scrolls ? 14 : 0) : 0
                    sourceComponent: SettingsView {
                        appState: window.appState
                    }
                }
            }
            RowLayout {
                id: closeRow
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "closeSettingsButton"
                    text: "Close"
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    Accessible.description: "Escape"
                    onClicked: window.viewSettings = false
                    FocusRing {}
                }
            }
        }
    }

    Connections {
        target: window
        function onActiveFocusItemChanged() {
            // Only a move by the keyboard: a click must not scroll what is under the pointer away.
            const item = window.activeFocusItem
            const byKeyboard = item && (item.focusReason === Qt.TabFocusReason
                                        || item.focusReason === Qt.BacktabFocusReason)
            if (settingsSheet.visible && byKeyboard)
                settingsScroll.reveal(item)
        }
    }

    FlagDialog {
        id: alert
        objectName: "alert"
        title: window.appState.alertTitle
        shown: window.appState.alertPresented
        width: Math.min(380, window.width - 40)
        Label {
            objectName: "alertMessage"
            width: parent.width
            visible: window.appState.alertMessage !== ""
            text: window.appState.alertMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        onDismissed: window.appState.dismissAlert()
    }

    FlagDialog {
        id: updateResult
        objectName: "updateResult"
        title: window.updater.resultTitle
        shown: window.updater.resultPresented
        width: Math.min(380, window.width - 40)
        ColumnLayout {
            width: parent.width
            Label {
                text: window.updater.resultMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                visible: window.updater.resultLink.toString() !== ""
                text: "Download page..."
                flat: true
                Accessible.role: Accessible.Link
                Accessible.name: text
                onClicked: Qt.openUrlExternally(window.updater.resultLink)
                FocusRing {}
            }
        }
        onDismissed: window.updater.resultPresented = false
    }

    Dialog {
        id: aboutDialog
        title: "About Hearthmark"
        modal: true
        anchors.centerIn: Overlay.overlay
        footer: RingedButtonBox {
            standardButtons: Dialog.Ok
        }
        Label {
            text: "Hearthmark " + Qt.application.version
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
