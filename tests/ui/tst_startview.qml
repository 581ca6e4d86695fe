// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The start view's child from start-up's outcome, the credentials and the stored refresh token; the window's
// size limits; start-up once per process.
TestCase {
    id: test
    name: "StartView"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    function makeWindow(state) {
        const win = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        win.show()
        waitForRendering(win.contentItem)
        return win
    }

    function content(win) {
        return H.named(win.contentItem, "preflight").content
    }

    function test_loading_while_startup_runs() {
        TestControl.stallManifest(3000)
        const state = TestControl.newAppState()
        const win = makeWindow(state)
        compare(state.initializationState, States.Init.Idle)
        compare(content(win), Preflight.Content.Loading)
        verify(H.named(win.contentItem, "loadingText").visible)
        compare(H.named(win.contentItem, "loadingText").text, "Loading...")
        TestControl.stallManifest(0)
    }

    function test_try_again_runs_startup_again() {
        const state = TestControl.newAppState()
        TestControl.setStartupFailure(state, "The launcher service at http://127.0.0.1:9/api cannot be reached: the connection was refused.")
        const win = makeWindow(state)
        compare(content(win), Preflight.Content.Failure)
        const tryAgain = H.named(win.contentItem, "tryAgainButton")
        verify(tryAgain.visible)
        TestControl.resetRequests()
        mouseClick(tryAgain)
        // The test service answers: start-up succeeds and the sign-in follows.
        tryCompare(state, "initializationState", States.Init.Success, 20000)
        tryCompare(H.named(win.contentItem, "preflight"), "content", Preflight.Content.SignIn, 20000)
        compare(TestControl.requestCount("/api/manifest"), 1)
        verify(!state.canRetry)
    }

    function test_children_data() {
        return [
            {tag: "credentials and token: the list", credentials: true, token: "t", expected: Preflight.Content.Versions},
            {tag: "credentials only: the list", credentials: true, token: "", expected: Preflight.Content.Versions},
            {tag: "token only: the refresh", credentials: false, token: "t", expected: Preflight.Content.Refresh},
            {tag: "neither: the sign-in", credentials: false, token: "", expected: Preflight.Content.SignIn},
        ]
    }

    function test_children(data) {
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        if (data.credentials)
            TestControl.signIn(state, "Alex")
        TestControl.setRefreshToken(state, data.token)
        const win = makeWindow(state)
        compare(content(win), data.expected)
    }

    function test_blocking_preflight_data() {
        return [
            {tag: "with a link", url: "https://example.com/update", linkShown: true},
            {tag: "without a link", url: "", linkShown: false},
            // Only https (and http on loopback) opens: any other scheme the service sends is no link.
            {tag: "file: address", url: "file:///etc/passwd", linkShown: false},
            {tag: "javascript: address", url: "javascript:alert(1)", linkShown: false},
            {tag: "plain http elsewhere", url: "http://example.com/update", linkShown: false},
        ]
    }

    function test_blocking_preflight(data) {
        TestControl.clearOpenedUrls()
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "failure", "This launcher version is no longer supported.", data.url)
        const win = makeWindow(state)
        compare(content(win), Preflight.Content.Failure)
        const message = H.named(win.contentItem, "preflightMessage")
        compare(message.text, "This launcher version is no longer supported.")
        const link = H.named(win.contentItem, "continueLink")
        compare(link.visible, data.linkShown)
        if (data.linkShown) {
            compare(link.text, "Continue...")
            mouseClick(link)
            tryCompare(TestControl, "openedUrls", [data.url], 30000)
        } else {
            link.clicked()
            compare(TestControl.openedUrls, [])
        }
    }

    function test_manifest_failure_has_no_link() {
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "failure", "Network Error: Couldn't connect to server")
        const win = makeWindow(state)
        compare(H.named(win.contentItem, "preflightMessage").text, "Network Error: Couldn't connect to server")
        verify(!H.named(win.contentItem, "continueLink").visible)
    }

    function test_signing_in_and_out_moves_the_window() {
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        const win = makeWindow(state)
        compare(content(win), Preflight.Content.SignIn)
        TestControl.signIn(state, "Alex")
        TestControl.setRefreshToken(state, "refresh-token")
        compare(content(win), Preflight.Content.Versions)
        state.signOut()
        compare(content(win), Preflight.Content.SignIn)
        compare(TestControl.refreshToken(state), "")
    }

    function test_startup_runs_once_for_two_windows() {
        TestControl.resetRequests()
        const state = TestControl.newAppState()
        const first = makeWindow(state)
        tryCompare(state, "initializationState", States.Init.Success, 10000)
        compare(TestControl.requestCount("/api/preflight"), 1)
        compare(TestControl.requestCount("/api/manifest"), 1)
        const second = makeWindow(state)
        TestControl.signIn(state, "Alex")
        // No second start-up began: one would be running from its first statement on.
        verify(!TestControl.startingUp(state))
        compare(TestControl.requestCount("/api/preflight"), 1)
        compare(TestControl.requestCount("/api/manifest"), 1)
        compare(content(first), Preflight.Content.Versions)
        compare(content(second), Preflight.Content.Versions)
    }

    function test_size_limits() {
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        const win = makeWindow(state)
        compare(win.minimumWidth, 500)
        compare(win.minimumHeight, 350)
        // No maximum: Qt's largest window size.
        compare(win.maximumWidth, 16777215)
        compare(win.maximumHeight, 16777215)
        win.width = 3000
        win.height = 2000
        tryCompare(win, "width", 3000, 30000)
        tryCompare(win, "height", 2000, 30000)
    }
}
