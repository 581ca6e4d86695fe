// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// HearthmarkApp: one AppState for every window, start-up started by the first and never again.
TestCase {
    name: "App"
    when: windowShown

    function test_second_window_shares_the_state() {
        TestControl.resetRequests()
        const app = TestControl.newApp()
        const state = TestControl.appStateOf(app)
        const first = app.newWindow()
        verify(first.visible)
        compare(first.appState, state)
        tryCompare(state, "initializationState", States.Init.Success, 10000)
        tryVerify(function() { return state.launcherDirectory !== "" }, 10000)
        const newWindow = first.menuBar.menuAt(1).itemAt(0)
        compare(newWindow.text, "New Window")
        verify(newWindow.enabled)
        const second = app.newWindow()
        compare(second.appState, state)
        TestControl.signIn(state, "Alex")
        compare(H.named(first.contentItem, "preflight").content, Preflight.Content.Versions)
        compare(H.named(second.contentItem, "preflight").content, Preflight.Content.Versions)
        // No second start-up began: one would be running from its first statement on.
        verify(!TestControl.startingUp(state))
        compare(TestControl.requestCount("/api/preflight"), 1)
        compare(TestControl.requestCount("/api/manifest"), 1)
        // Closing a window leaves the others and the state alone.
        second.close()
        verify(first.visible)
        compare(state.hasCredentials, true)
        TestControl.deleteApp(app)
    }

    function test_a_folder_that_cannot_be_opened_is_named_in_the_alert() {
        const app = TestControl.newApp()
        const state = TestControl.appStateOf(app)
        const missing = TestControl.temporaryFolder() + "/gone/quillhaven"
        verify(!app.openDirectory(missing))
        compare(state.alertPresented, true)
        compare(state.alertTitle, "Could not open the folder")
        compare(state.alertMessage, missing + ": the folder does not exist.")
        state.dismissAlert()
        // An existing folder opens in the file browser, with no alert.
        verify(app.openDirectory(TestControl.temporaryFolder()))
        compare(state.alertPresented, false)
        TestControl.deleteApp(app)
    }
}
