// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The sign-in and refresh views over their view models.
TestCase {
    id: test
    name: "Account"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    function makeWindow(token) {
        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        TestControl.setRefreshToken(state, token)
        const win = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        win.show()
        waitForRendering(win.contentItem)
        return win
    }

    function startItem(win) {
        return H.named(win.contentItem, "startContent").item
    }

    function shownTexts(root) {
        const texts = []
        function walk(item) {
            if (!item.visible)
                return
            if (item.text !== undefined && item.text !== "" && item.Accessible.role === Accessible.StaticText)
                texts.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(root)
        return texts
    }

    function test_sign_in_states() {
        const win = makeWindow("")
        const view = startItem(win)
        const button = H.named(view, "signInButton")
        verify(button.visible)
        compare(button.text, "Sign In")
        compare(shownTexts(view), [])
        mouseClick(button)
        tryCompare(view.viewModel, "signingIn", true)
        verify(!button.visible)
        compare(shownTexts(view), ["Complete login to continue.", "If no window appears, quit Safari and try again."])
        // Cancel ends the wait with "Login cancelled." in the error alert; OK brings the button back.
        mouseClick(H.named(view, "cancelSignInButton"))
        const alert = H.named(view, "authenticationError")
        tryCompare(alert, "opened", true)
        compare(alert.title, "Authentication Error")
        compare(view.viewModel.errorMessage, "Login cancelled.")
        alert.accept()
        tryCompare(view.viewModel, "errorMessageShown", false)
        verify(button.visible)
        // A second failed attempt shows the alert again.
        mouseClick(button)
        mouseClick(H.named(view, "cancelSignInButton"))
        tryCompare(alert, "opened", true)
        alert.accept()
        tryCompare(alert, "visible", false)
    }

    function test_refresh_starts_when_shown() {
        const win = makeWindow("stored-token")
        compare(H.named(win.contentItem, "preflight").content, "refresh")
        const view = startItem(win)
        tryCompare(view.viewModel, "signingIn", true)
        compare(shownTexts(view), ["Retrieving Minecraft Credentials..."])
    }
}
