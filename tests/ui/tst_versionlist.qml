// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Dialogs
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The version list: its order with and without favourites, the star, the status area of every launch state
// and the keyboard.
TestCase {
    id: test
    name: "VersionList"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    property var state: null
    property var win: null
    property var list: null

    function init() {
        state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        TestControl.signIn(state, "Alex")
        win = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        win.show()
        waitForRendering(win.contentItem)
        list = H.named(win.contentItem, "versionList")
        verify(list)
        tryVerify(function() { return list.count > 900 }, 30000)
    }

    function test_default_order_release_first() {
        compare(H.titles(list, 4),
                ["Latest Release (26.2)", "Latest Snapshot (26.3-snapshot-9)", "26.3-snapshot-8", "26.3-snapshot-7"])
    }

    function test_without_favourites_snapshot_first() {
        H.row(list, "release_unspecified").toggleFavoriteRequested()
        compare(TestControl.storedFavorites(), "[]")
        compare(H.titles(list, 2), ["Latest Snapshot (26.3-snapshot-9)", "Latest Release (26.2)"])
    }

    function test_star_moves_a_row_at_once() {
        list.positionViewAtIndex(list.model.rowOf("custom_1.20.1"), ListView.Center)
        const row = H.row(list, "custom_1.20.1")
        verify(row)
        verify(!row.favorite)
        mouseClick(H.named(row, "star"))
        compare(TestControl.storedFavorites(), '[{"release":{}},{"custom":{"_0":"1.20.1"}}]')
        compare(list.model.rowOf("custom_1.20.1"), 1)
        list.positionViewAtBeginning()
        waitForRendering(list)
        compare(H.titles(list, 3), ["Latest Release (26.2)", "1.20.1", "Latest Snapshot (26.3-snapshot-9)"])
        verify(H.row(list, "custom_1.20.1").favorite)
        // And off again: every occurrence goes, the others keep their order.
        mouseClick(H.named(H.row(list, "custom_1.20.1"), "star"))
        compare(TestControl.storedFavorites(), '[{"release":{}}]')
        compare(list.model.rowOf("custom_1.20.1") > 2, true)
    }

    function test_star_of_latest_release_stores_release() {
        mouseClick(H.named(H.row(list, "snapshot_unspecified"), "star"))
        compare(TestControl.storedFavorites(), '[{"release":{}},{"snapshot":{}}]')
    }

    function visibleNames(row) {
        const names = []
        for (const name of ["statusText", "launchProgress", "startingButton", "runningButton", "stopButton",
                            "playButton"])
            if (H.named(row, name).visible)
                names.push(name)
        return names
    }

    // The launch state the version's row shows (-1 while it has no row).
    function launchStateOf(versionKey) {
        const shown = H.row(list, versionKey)
        return shown ? shown.launchState : -1
    }

    function test_status_area_data() {
        return [
            {tag: "idle", kind: "idle", text: "", mine: ["playButton"], other: ["playButton"]},
            {tag: "starting", kind: "starting", text: "Patching for ARM",
             mine: ["statusText", "launchProgress", "startingButton"], other: []},
            {tag: "running", kind: "running", text: "", mine: ["runningButton", "stopButton"], other: []},
            {tag: "failed", kind: "failed", text: "Network Error: HTTP Status Code: 500",
             mine: ["statusText", "playButton"], other: ["playButton"]},
        ]
    }

    function test_status_area(data) {
        TestControl.setLaunch(state, data.kind, "release_unspecified", data.text)
        const mine = H.row(list, "release_unspecified")
        const other = H.row(list, "snapshot_unspecified")
        compare(visibleNames(mine), data.mine)
        compare(visibleNames(other), data.other)
        if (data.text !== "") {
            compare(H.named(mine, "statusLabel").text, data.text)
            verify(!H.named(other, "statusText").visible)
        }
        if (data.kind === "starting")
            verify(!H.named(mine, "startingButton").enabled)
        if (data.kind === "running") {
            verify(!H.named(mine, "runningButton").enabled)
            compare(H.named(mine, "stopButton").text, "Stop")
            mouseClick(H.named(mine, "stopButton"))
            tryVerify(() => launchStateOf("release_unspecified") === States.Launch.Idle, 10000)
            compare(visibleNames(mine), ["playButton"])
        }
        TestControl.setLaunch(state, "idle", "")
    }

    function test_progress_follows_the_phase() {
        TestControl.setLaunch(state, "starting", "release_unspecified", "Initializing")
        const bar = H.named(H.row(list, "release_unspecified"), "launchProgress")
        verify(bar.indeterminate)
        TestControl.setProgress(state, 1, 0.25, 0.5)
        TestControl.setLaunch(state, "starting", "release_unspecified", "Starting Asset Download")
        verify(!bar.indeterminate)
        compare(bar.value, 0.25)
        TestControl.setLaunch(state, "starting", "release_unspecified", "Starting Library Download")
        compare(bar.value, 0.5)
        TestControl.setProgress(state, 0, 0, 0)
        TestControl.setLaunch(state, "idle", "")
    }

    function test_play_button_starts_a_launch() {
        const row = H.row(list, "custom_26.3-snapshot-8")
        const play = H.named(row, "playButton")
        compare(play.text, "Play")
        compare(play.toolTipText, "Play 26.3-snapshot-8")
        compare(play.Accessible.name, "Play 26.3-snapshot-8")
        mouseClick(play)
        // The loopback service has no patch or document for it: the launch fails on this row only.
        tryVerify(() => launchStateOf("custom_26.3-snapshot-8") === States.Launch.Failed, 20000)
        verify(H.named(row, "statusText").visible)
        verify(H.named(row, "playButton").visible)
        verify(!H.named(H.row(list, "release_unspecified"), "statusText").visible)
    }

    function test_keyboard_star_and_play() {
        const row = H.row(list, "custom_26.3-snapshot-8")
        const star = H.named(row, "star")
        star.forceActiveFocus()
        verify(star.activeFocus)
        keyClick(Qt.Key_Space)
        compare(list.model.rowOf("custom_26.3-snapshot-8"), 1)
        const moved = H.row(list, "custom_26.3-snapshot-8")
        const movedStar = H.named(moved, "star")
        movedStar.forceActiveFocus()
        // Focus moves from the star to Play, in visual order.
        keyClick(Qt.Key_Tab)
        verify(H.named(moved, "playButton").activeFocus)
        keyClick(Qt.Key_Space)
        tryVerify(() => launchStateOf("custom_26.3-snapshot-8") === States.Launch.Failed, 20000)
        // Stop from the keyboard.
        TestControl.setLaunch(state, "running", "custom_26.3-snapshot-8")
        const stop = H.named(H.row(list, "custom_26.3-snapshot-8"), "stopButton")
        stop.forceActiveFocus()
        keyClick(Qt.Key_Space)
        tryVerify(() => launchStateOf("custom_26.3-snapshot-8") === States.Launch.Idle, 10000)
    }

    function test_context_menu() {
        const row = H.row(list, "release_unspecified")
        mouseClick(row, 40, row.height / 2, Qt.RightButton)
        const menu = H.named(row, "contextMenu")
        tryCompare(menu, "opened", true, 30000)
        compare(menu.count, 4)
        compare(menu.itemAt(0).text, "Play")
        compare(menu.itemAt(1).text, "Remove Favorite")
        compare(menu.itemAt(3).text, "Export modified version JSON...")
        menu.close()
        // While a game runs the other rows show no Play button, but their menu still offers Play.
        TestControl.setLaunch(state, "running", "release_unspecified")
        const other = H.row(list, "snapshot_unspecified")
        verify(!H.named(other, "playButton").visible)
        other.openContextMenu(10, 10)
        const otherMenu = H.named(other, "contextMenu")
        tryCompare(otherMenu, "opened", true, 30000)
        compare(otherMenu.itemAt(0).text, "Play")
        compare(otherMenu.itemAt(1).text, "Add Favorite")
        otherMenu.close()
        state.stopRunningGame()
        tryVerify(() => launchStateOf("release_unspecified") === States.Launch.Idle, 10000)
    }

    function test_export_flow() {
        const dialog = H.named(win.contentItem, "saveDialog")
        verify(dialog)
        TestControl.setDirectories(state, TestControl.temporaryFolder() + "/launcher",
                                   TestControl.temporaryFolder() + "/minecraft")
        H.row(list, "release_unspecified").exportRequested()
        tryCompare(dialog, "visible", true, 30000)
        compare(dialog.title, "Save Version JSON")
        compare(dialog.currentFolder.toString(), "file://" + TestControl.temporaryFolder() + "/minecraft/versions")
        compare(dialog.nameFilters, ["JSON (*.json)"])
        // A Save dialog, with no file name preset.
        compare(dialog.fileMode, FileDialog.SaveFile)
        compare(dialog.acceptLabel, "Save")
        verify(dialog.selectedFile.toString().indexOf(".json") < 0, dialog.selectedFile)
        // Cancelling shows no alert: an export would present "Preparing JSON..." as it begins.
        dialog.reject()
        compare(state.alertPresented, false)
        tryCompare(dialog, "visible", false, 30000)
        compare(state.alertPresented, false)

        H.row(list, "release_unspecified").exportRequested()
        tryCompare(dialog, "visible", true, 30000)
        verify(TestControl.typeFileName(win, "export.json"))
        dialog.accept()
        compare(state.alertPresented, true)
        compare(state.alertTitle, "Preparing JSON...")
        // The test service has no document for it: the failure and its description reach the alert.
        tryCompare(state, "alertTitle", "Failed to save JSON", 20000)
        verify(state.alertMessage !== "")
        // It leads with what happened, in plain words; the generic sentence is not shown.
        verify(state.alertMessage.indexOf("The server has no file at ") === 0, state.alertMessage)
        verify(state.alertMessage.indexOf("(HTTP 404).") > 0, state.alertMessage)
        verify(state.alertMessage.indexOf("CError") < 0, state.alertMessage)
        verify(!TestControl.fileExists(TestControl.temporaryFolder() + "/minecraft/versions/export.json"))
        state.dismissAlert()
    }

    function test_failed_row_shows_its_cause_and_the_log() {
        TestControl.setLaunch(state, "failed", "custom_26.3-snapshot-8", "Network Error: HTTP Status Code: 404",
                              "GET http://127.0.0.1/v1/packages/26.3-snapshot-8.json answered HTTP status 404",
                              "Running 26.3-snapshot-8\nPatching\n")
        const row = H.row(list, "custom_26.3-snapshot-8")
        compare(H.named(row, "statusLabel").text, "Network Error: HTTP Status Code: 404")
        const cause = H.named(row, "causeLabel")
        verify(cause.visible)
        compare(cause.text, "GET http://127.0.0.1/v1/packages/26.3-snapshot-8.json answered HTTP status 404")
        compare(cause.Accessible.name, cause.text)
        verify(H.named(row, "playButton").visible)
        const logButton = H.named(row, "logButton")
        verify(logButton.visible)
        compare(logButton.Accessible.name, "Show Log of 26.3-snapshot-8")
        mouseClick(logButton)
        const logView = H.named(win.contentItem, "logView")
        tryCompare(logView, "visible", true, 30000)
        compare(logView.title, "Log of 26.3-snapshot-8")
        compare(H.named(logView.contentItem, "logText").text, "Running 26.3-snapshot-8\nPatching\n")
        logView.close()
        // Other rows show neither.
        verify(!H.named(H.row(list, "release_unspecified"), "causeLabel").visible)
        verify(!H.named(H.row(list, "release_unspecified"), "logButton").visible)
        TestControl.setLaunch(state, "idle", "")
    }

    function test_a_game_that_exited_badly_says_its_code() {
        TestControl.setLaunch(state, "exited", "release_unspecified", "7", "", "Demo game 26.2 for Alex\n")
        const row = H.row(list, "release_unspecified")
        const status = H.named(row, "statusLabel")
        verify(H.named(row, "statusText").visible)
        compare(status.text, "The game exited with code 7")
        compare(row.Accessible.description, "The game exited with code 7")
        verify(H.named(row, "playButton").visible)
        verify(H.named(row, "logButton").visible)
        // A launch begun meanwhile in another row leaves this row's words alone.
        TestControl.setLaunch(state, "starting", "snapshot_unspecified", "Patching for ARM")
        compare(status.text, "The game exited with code 7")
        verify(!H.named(row, "playButton").visible) // another version is busy: Play stays in the menu
        TestControl.setLaunch(state, "idle", "")
    }

    function test_the_log_view_follows_a_running_game_and_stays_after_it() {
        TestControl.setLaunch(state, "running", "release_unspecified", "", "", "Demo game 26.2 for Alex\n")
        const row = H.row(list, "release_unspecified")
        row.openContextMenu(10, 10)
        const menu = H.named(row, "contextMenu")
        tryCompare(menu, "opened", true, 30000)
        verify(H.named(row, "focusFrame").visible) // the row the menu is for
        compare(list.currentIndex, row.index)
        compare(menu.itemAt(2).text, "Show Log")
        menu.itemAt(2).triggered()
        menu.close()
        const logView = H.named(win.contentItem, "logView")
        tryCompare(logView, "visible", true, 30000)
        compare(H.named(logView.contentItem, "logState").text, "Following the game's output")
        compare(H.named(logView.contentItem, "logPath").text, "Kept in memory only")
        TestControl.finishLog(state, "release_unspecified")
        compare(H.named(logView.contentItem, "logState").text, "The game has ended")
        compare(H.named(logView.contentItem, "logText").text, "Demo game 26.2 for Alex\n")
        logView.close()
        state.stopRunningGame()
        tryVerify(() => launchStateOf("release_unspecified") === States.Launch.Idle, 10000)
    }

    function test_keyboard_focus_shows_on_play() {
        const row = H.row(list, "release_unspecified")
        H.named(row, "star").forceActiveFocus()
        TestControl.keyClick(win, Qt.Key_Tab)
        const play = H.named(row, "playButton")
        verify(play.activeFocus)
        verify(play.visualFocus)
        verify(H.named(play, "focusRing").visible)
        // The ring is not in the button's own accent colour.
        verify(!Qt.colorEqual(H.named(play, "focusRing").border.color, play.backgroundColor))
    }
}
