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

    // Every item under root whose text contains the marker and may be read as rich text (markup, links).
    function richTextShowing(root, marker) {
        const found = []
        const seen = []
        function walk(item) {
            if (!item || seen.indexOf(item) >= 0)
                return
            seen.push(item)
            if (typeof item.text === "string" && item.text.indexOf(marker) >= 0 && item.textFormat !== undefined
                    && item.textFormat !== Text.PlainText)
                found.push(item.objectName + ": " + item.text)
            const kids = []
            if (item.children)
                for (let i = 0; i < item.children.length; ++i) kids.push(item.children[i])
            if (item.contentItem) kids.push(item.contentItem)
            if (item.data)
                for (let i = 0; i < item.data.length; ++i) kids.push(item.data[i])
            for (const kid of kids)
                walk(kid)
        }
        walk(root)
        return found
    }

    function test_sign_in_states() {
        const win = makeWindow("")
        const view = startItem(win)
        const button = H.named(view, "signInButton")
        verify(button.visible)
        compare(button.text, "Sign In")
        // One line says what signing in is for.
        compare(shownTexts(view), ["Sign in with your Microsoft account to download and play the game."])
        mouseClick(button)
        tryCompare(view.viewModel, "signingIn", true, 30000)
        verify(!button.visible)
        const hint = Qt.platform.os === "osx" ? "If no window appears, quit Safari and try again."
                                              : "If no window appears, quit your web browser and try again."
        compare(shownTexts(view), ["Complete login to continue.", hint,
                                   "If no page opened, open this address in a web browser:",
                                   "Then paste the hearthmark: address the browser was sent to:"])
        // Cancel is the player's choice: back to "Sign In" at once, with no alert.
        mouseClick(H.named(view, "cancelSignInButton"))
        tryCompare(view.viewModel, "signingIn", false, 30000)
        verify(button.visible)
        const alert = H.named(view, "authenticationError")
        verify(!alert.opened)
        compare(view.viewModel.errorMessageShown, false)
        // A quiet note says how it ended, read through the accessibility interface too.
        compare(shownTexts(view), ["Sign in with your Microsoft account to download and play the game.",
                                   "Login cancelled."])
        compare(H.named(view, "signInNote").Accessible.name, "Login cancelled.")
        verify(TestControl.screenshot(win, "sign-in-cancelled") !== "")
        // A failed attempt shows the alert; OK brings the button back.
        mouseClick(button)
        tryVerify(function() { return view.viewModel.startAddress !== "" }, 30000)
        verify(view.viewModel.usePastedAddress(TestControl.callbackFor(view.viewModel.startAddress,
                                                                        "error_message=Account%20locked")))
        tryCompare(alert, "opened", true, 30000)
        compare(alert.title, "Authentication Error")
        compare(view.viewModel.errorMessage, "Unknown Error: Account locked")
        alert.accept()
        tryCompare(view.viewModel, "errorMessageShown", false, 30000)
        verify(button.visible)
    }

    // A browser that does not open: the page's address is shown, selectable and copied with Copy, and the
    // address the browser ends on can be pasted back; a wrong one says so and the wait goes on.
    function test_address_to_open_and_paste_field() {
        const win = makeWindow("")
        const view = startItem(win)
        mouseClick(H.named(view, "signInButton"))
        tryVerify(function() { return view.viewModel.startAddress !== "" }, 30000)
        const address = H.named(view, "startAddressField")
        verify(address.visible)
        compare(address.text, view.viewModel.startAddress)
        verify(address.text.indexOf("/api/auth/start?state=") > 0)
        verify(address.readOnly)
        compare(address.Accessible.name, "Sign-in page address")

        // Copy puts the address on the clipboard: pasting it into the field brings it back.
        const copy = H.named(view, "copyAddressButton")
        mouseClick(copy)
        compare(copy.text, "Copied")
        const paste = H.named(view, "pasteAddressField")
        paste.forceActiveFocus()
        paste.paste()
        compare(paste.text, address.text)
        paste.clear()

        // From the keyboard: address, Copy, the paste field, Cancel (Continue waits for a pasted text).
        address.forceActiveFocus()
        const order = []
        for (let i = 0; i < 3; ++i) {
            keyClick(Qt.Key_Tab)
            order.push(win.activeFocusItem.objectName)
        }
        compare(order, ["copyAddressButton", "pasteAddressField", "cancelSignInButton"])
        compare(H.named(view, "usePastedAddressButton").Accessible.name, "Continue with the pasted address")
        compare(paste.Accessible.name, "Address the browser was sent to")

        // A forged address (no state of this sign-in) is refused and the wait goes on.
        paste.forceActiveFocus()
        paste.text = "hearthmark://auth?signInResult=" + TestControl.encodedRecord("Mallory")
        keyClick(Qt.Key_Return)
        tryCompare(H.named(view, "pasteMessage"), "text", "That is not the address of this sign-in; still waiting.", 30000)
        verify(view.viewModel.signingIn)
        verify(!win.appState.hasCredentials)
        // The real one signs in: the window moves on to the version list.
        paste.text = TestControl.callbackFor(view.viewModel.startAddress,
                                             "signInResult=" + TestControl.encodedRecord("Alex"))
        mouseClick(H.named(view, "usePastedAddressButton"))
        tryCompare(win.appState, "hasCredentials", true, 30000)
        compare(win.appState.playerName, "Alex")
        tryCompare(H.named(win.contentItem, "preflight"), "content", Preflight.Content.Versions, 30000)
    }

    // The service refuses the saved sign-in: the window does not stay on its message, it shows the message with
    // "Sign In", and the dead token is gone.
    function test_refused_token_leads_to_sign_in() {
        TestControl.answerRefresh(401, '{"message":"Your sign-in has expired. Please sign in again."}')
        const win = makeWindow("dead-refresh-token")
        const preflight = H.named(win.contentItem, "preflight")
        tryCompare(preflight, "content", Preflight.Content.SignIn, 30000)
        compare(TestControl.refreshToken(win.appState), "")
        const view = startItem(win)
        const notice = H.named(view, "signInNotice")
        verify(notice.visible)
        compare(notice.text, "Your sign-in has expired. Please sign in again.")
        compare(notice.Accessible.name, notice.text)
        verify(H.named(view, "signInButton").visible)
        // "Sign In" is where the keyboard lands in the view.
        verify(H.named(view, "signInButton").focus)
        TestControl.answerRefresh(200, "{}", 60000)
    }

    // Text from the service is never read as markup: the player name, a sign-in error, a refresh message and a
    // start-up message all show as plain text.
    function test_service_text_is_plain() {
        const markup = "<b>Mallory</b><a href=\"https://example.com/\">click</a>"
        const encoded = encodeURIComponent(markup)

        TestControl.answerRefresh(503, JSON.stringify({message: markup}))
        const refreshing = makeWindow("saved-refresh-token")
        const refreshView = startItem(refreshing)
        tryCompare(refreshView.viewModel, "message", markup, 30000)
        compare(richTextShowing(refreshing.contentItem, "Mallory"), [])
        TestControl.answerRefresh(200, "{}", 60000)

        const win = makeWindow("")
        TestControl.setSignInNotice(win.appState, markup)
        const view = startItem(win)
        compare(H.named(view, "signInNotice").text, markup)
        compare(richTextShowing(view, "Mallory"), [])
        mouseClick(H.named(view, "signInButton"))
        tryVerify(function() { return view.viewModel.startAddress !== "" }, 30000)
        verify(view.viewModel.usePastedAddress(TestControl.callbackFor(view.viewModel.startAddress,
                                                                        "error_message=" + encoded)))
        const alert = H.named(view, "authenticationError")
        tryCompare(alert, "opened", true, 30000)
        compare(view.viewModel.errorMessage, "Unknown Error: " + markup)
        compare(richTextShowing(alert, "Mallory"), [])
        alert.accept()

        TestControl.signIn(win.appState, markup)
        win.viewSettings = true
        const sheet = H.named(win, "settingsSheet")
        tryCompare(sheet, "opened", true, 30000)
        compare(H.named(sheet.contentItem, "accountText").text, "Currently signed in as: " + markup)
        compare(richTextShowing(sheet, "Mallory"), [])

        const state = TestControl.newAppState()
        TestControl.setInitialization(state, "failure", markup, "https://example.com/")
        const blocked = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        blocked.show()
        waitForRendering(blocked.contentItem)
        compare(H.named(blocked.contentItem, "preflightMessage").text, markup)
        compare(richTextShowing(blocked.contentItem, "Mallory"), [])
    }

    // Whatever becomes of the refresh request, the view moves on: to the list, to the sign-in view, or to why
    // with Try Again. The view appears inside a change of the state, as at a start (the stored token arrives
    // after the window is up).
    function test_refresh_always_moves_on_data() {
        return [
            {tag: "an outcome known at once", api: "relative/api", answer: "none", expected: Preflight.Content.SignIn},
            {tag: "held back, then the connection dropped", api: "", answer: "drop", expected: -1},
            {tag: "answered late", api: "", answer: "late", expected: Preflight.Content.Versions},
        ]
    }

    function test_refresh_always_moves_on(data) {
        if (data.answer === "drop")
            TestControl.dropRefresh(1500)
        else if (data.answer === "late")
            TestControl.answerRefresh(200, TestControl.recordText("Alex"), 3000)
        const state = data.api === "" ? TestControl.newAppState() : TestControl.newAppStateAt(data.api)
        TestControl.setInitialization(state, "success")
        const win = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        win.show()
        waitForRendering(win.contentItem)
        const preflight = H.named(win.contentItem, "preflight")
        compare(preflight.content, Preflight.Content.SignIn)
        TestControl.setRefreshToken(state, "stored-token")
        if (data.expected === -1) { // the failure, with Try Again
            const view = startItem(win)
            tryCompare(view.viewModel, "signingIn", false, 30000)
            verify(view.viewModel.message.indexOf("Could not reach the launcher service") === 0, view.viewModel.message)
            const tryAgain = H.named(view, "refreshTryAgainButton")
            verify(tryAgain.visible)
            compare(TestControl.refreshToken(state), "stored-token")
            // The service answers now: Try Again renews the sign-in and the list follows.
            TestControl.answerRefresh(200, TestControl.recordText("Alex"))
            mouseClick(tryAgain)
            tryCompare(preflight, "content", Preflight.Content.Versions, 30000)
        } else {
            tryCompare(preflight, "content", data.expected, 30000)
        }
        TestControl.answerRefresh(200, "{}", 60000)
    }

    function test_refresh_starts_when_shown() {
        const win = makeWindow("stored-token")
        compare(H.named(win.contentItem, "preflight").content, Preflight.Content.Refresh)
        const view = startItem(win)
        tryCompare(view.viewModel, "signingIn", true, 30000)
        compare(shownTexts(view), ["Retrieving Minecraft Credentials..."])
    }
}
