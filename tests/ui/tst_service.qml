// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// A launcher with no service address asks for one: the field has the keyboard, Return connects, a refused
// address or one where nothing answers says why and is not kept, the test service's address is kept and start-up
// runs against it. The settings show the address in use and change it the same way.
TestCase {
    id: test
    name: "ServiceAddress"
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

    function type(win, text) {
        for (const c of text)
            TestControl.keyClick(win, c.charCodeAt(0) >= 97 && c.charCodeAt(0) <= 122 ? c.toUpperCase().charCodeAt(0)
                                                                                      : c.charCodeAt(0))
    }

    function test_addresses_data() {
        return [
            {tag: "plain http elsewhere is refused", address: "http://example.com/api", problem: "must use https"},
            {tag: "not an address", address: "launcher", problem: "is not an absolute URL"},
            {tag: "nothing answers", address: "http://127.0.0.1:1/api", problem: "the connection was refused"},
        ]
    }

    function test_addresses(data) {
        const state = TestControl.newAppStateWithoutService()
        const win = makeWindow(state)
        const start = H.named(win.contentItem, "preflight")
        compare(start.content, Preflight.Content.Service)
        const field = H.named(win.contentItem, "serviceAddressField")
        tryVerify(function() { return field.activeFocus }, 5000, "the field has the keyboard")
        compare(field.Accessible.name, "Launcher service address")
        verify(H.named(win.contentItem, "serviceRule").text.indexOf("https://") >= 0)
        field.text = data.address
        TestControl.keyClick(win, Qt.Key_Return)
        tryVerify(function() { return state.serviceProblem.indexOf(data.problem) >= 0 }, 30000, state.serviceProblem)
        const problem = H.named(win.contentItem, "serviceProblem")
        verify(problem.visible)
        compare(problem.Accessible.role, Accessible.AlertMessage)
        compare(start.content, Preflight.Content.Service)
        compare(TestControl.storedService(), "")
        compare(field.text, data.address, "what was typed stays to be mended")
    }

    function test_connect_keeps_the_address_and_starts_up() {
        const state = TestControl.newAppStateWithoutService()
        const win = makeWindow(state)
        const field = H.named(win.contentItem, "serviceAddressField")
        tryVerify(function() { return field.activeFocus }, 5000)
        type(win, " " + TestControl.serviceAddress() + " ")
        TestControl.resetRequests()
        TestControl.keyClick(win, Qt.Key_Return)
        tryCompare(H.named(win.contentItem, "preflight"), "content", Preflight.Content.SignIn, 30000)
        compare(TestControl.storedService(), TestControl.serviceAddress())
        compare(state.serviceAddress, TestControl.serviceAddress())
        compare(state.serviceProblem, "")
        verify(TestControl.requestCount("/api/preflight") >= 1, "start-up ran against it")
    }

    function test_settings_show_and_change_the_address() {
        const state = TestControl.newAppStateWithoutService()
        const win = makeWindow(state)
        state.connectService(TestControl.serviceAddress())
        tryCompare(state, "initializationState", States.Init.Success, 30000)
        TestControl.signIn(state, "Alex")
        win.viewSettings = true
        const sheet = H.named(win, "settingsSheet")
        tryVerify(function() { return sheet.opened }, 5000)
        const label = H.findBy(sheet.contentItem, "objectName", "serviceLabel")
        compare(label.text, "Launcher service: " + TestControl.serviceAddress())
        verify(H.findBy(sheet.contentItem, "objectName", "serviceSignOutNote").visible)
        const field = H.findBy(sheet.contentItem, "objectName", "serviceAddressField")
        compare(field.text, TestControl.serviceAddress())
        // Nothing answers there: the service in use stays, and so does the player.
        field.text = "http://127.0.0.1:1/api"
        mouseClick(H.findBy(sheet.contentItem, "objectName", "connectButton"))
        tryVerify(function() { return state.serviceProblem.indexOf("cannot be reached") >= 0 }, 30000)
        compare(state.serviceAddress, TestControl.serviceAddress())
        compare(state.playerName, "Alex")
        compare(TestControl.storedService(), TestControl.serviceAddress())
    }

    function test_option_fixes_the_address_for_the_run() {
        // TestControl names the service as --service-url does.
        const app = TestControl.newApp()
        const state = TestControl.appStateOf(app)
        compare(state.serviceFixedBy, "--service-url")
        const win = app.newWindow()
        win.viewSettings = true
        const sheet = H.named(win, "settingsSheet")
        tryVerify(function() { return sheet.opened }, 5000)
        verify(H.findBy(sheet.contentItem, "objectName", "serviceFixedNote").visible)
        verify(!H.findBy(sheet.contentItem, "objectName", "serviceForm").visible)
        TestControl.deleteApp(app)
    }
}
