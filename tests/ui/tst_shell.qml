// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The application-wide alert, the menu items' enabled rules and the updater's flag.
TestCase {
    id: test
    name: "Shell"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    property var state: null
    property var updater: null
    property var win: null

    function init() {
        state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        updater = TestControl.newUpdater()
        win = createTemporaryObject(windowComponent, null, {appState: state, updater: updater})
        win.show()
        waitForRendering(win.contentItem)
    }

    function test_alert_data() {
        return [
            {tag: "with a message", title: "Failed to save JSON", message: "Network Error: HTTP Status Code: 404"},
            {tag: "without a message", title: "Saved JSON", message: ""},
        ]
    }

    function test_alert(data) {
        const alert = H.named(win, "alert")
        verify(!alert.visible)
        TestControl.presentAlert(state, data.title, data.message)
        tryCompare(alert, "opened", true, 30000)
        compare(alert.title, data.title)
        const message = H.named(alert.contentItem, "alertMessage")
        compare(message.visible, data.message !== "")
        compare(message.text, data.message)
        // OK dismisses it and clears the flag.
        alert.accept()
        tryCompare(alert, "visible", false, 30000)
        compare(state.alertPresented, false)
        // The next alert opens again.
        TestControl.presentAlert(state, "Preparing JSON...", "")
        tryCompare(alert, "opened", true, 30000)
        compare(alert.title, "Preparing JSON...")
        verify(!H.named(alert.contentItem, "alertMessage").visible)
        state.dismissAlert()
        tryCompare(alert, "visible", false, 30000)
    }

    function test_alert_dismissed_with_escape() {
        TestControl.presentAlert(state, "Saved JSON", "")
        const alert = H.named(win, "alert")
        tryCompare(alert, "opened", true, 30000)
        TestControl.keyClick(win, Qt.Key_Escape)
        tryCompare(state, "alertPresented", false, 30000)
    }

    function test_directory_items() {
        const file = win.menuBar.menuAt(1)
        const launcher = file.itemAt(2)
        const minecraft = file.itemAt(3)
        compare(launcher.text, "Open launcher directory")
        compare(minecraft.text, "Open minecraft directory")
        verify(!launcher.enabled)
        verify(!minecraft.enabled)
        TestControl.clearOpenedUrls()
        // Nothing happens while the directory is unknown.
        launcher.triggered()
        compare(TestControl.openedUrls, [])
        TestControl.setDirectories(state, "/tmp/hm-launcher", "/tmp/hm-minecraft")
        verify(launcher.enabled)
        verify(minecraft.enabled)
        launcher.triggered()
        minecraft.triggered()
        compare(TestControl.openedUrls, ["file:///tmp/hm-launcher", "file:///tmp/hm-minecraft"])
    }

    function test_check_for_updates_follows_the_updater() {
        const item = win.menuBar.menuAt(0).itemAt(1)
        compare(item.text, "Check for Updates\u2026")
        // Before the updater reports, the item is disabled.
        verify(!item.enabled)
        TestControl.updaterReports(true)
        verify(item.enabled)
        item.triggered()
        compare(TestControl.updaterChecks(), 1)
        TestControl.updaterReports(false)
        verify(!item.enabled)
        // A disabled item says why: its text stays as short as its menu; the reason is its description and the
        // tooltip beside it while the pointer is over it.
        TestControl.updaterReports(false, "no update feed is configured")
        verify(!item.enabled)
        compare(item.text, "Check for Updates\u2026")
        compare(item.Accessible.name, item.text)
        compare(item.Accessible.description, "no update feed is configured")
        const menu = win.menuBar.menuAt(0)
        menu.open()
        tryCompare(menu, "opened", true, 30000)
        verify(item.width <= menu.width)
        const reason = H.named(menu.background, "checkForUpdatesReason")
        mouseMove(item, item.width / 2, item.height / 2)
        tryCompare(reason, "visible", true, 30000)
        compare(reason.text, "no update feed is configured")
        mouseMove(menu.itemAt(0), 5, 5)
        tryCompare(reason, "visible", false, 30000)
        menu.close()
        TestControl.updaterReports(true)
        compare(item.text, "Check for Updates\u2026")
        compare(item.Accessible.description, "")
    }

    function test_update_result_is_shown() {
        const result = H.named(win, "updateResult")
        TestControl.updaterFinds("A new version is available", "Hearthmark 0.2.0 is available.",
                                 "https://example.com/download")
        tryCompare(result, "opened", true, 30000)
        compare(result.title, "A new version is available")
        result.accept()
        tryCompare(updater, "resultPresented", false, 30000)
        TestControl.updaterFinds("Hearthmark is up to date", "You have the latest version.", "")
        tryCompare(result, "opened", true, 30000)
        compare(result.title, "Hearthmark is up to date")
    }
}
