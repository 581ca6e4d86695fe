// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The settings sheet: account part, sign-out, the memory stepper's bounds and label, Close and Escape.
TestCase {
    id: test
    name: "Settings"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    property var state: null
    property var win: null
    property var sheet: null

    function openSheet(signedIn, size) {
        state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        if (signedIn) {
            TestControl.signIn(state, "Alex")
            TestControl.setRefreshToken(state, "refresh-token")
        }
        const properties = {appState: state, updater: TestControl.newUpdater()}
        if (size) {
            properties.width = size.width
            properties.height = size.height
        }
        win = createTemporaryObject(windowComponent, null, properties)
        win.show()
        waitForRendering(win.contentItem)
        mouseClick(H.named(win.contentItem, "settingsButton"))
        sheet = H.named(win, "settingsSheet")
        tryCompare(sheet, "opened", true, 30000)
        return sheet
    }

    function test_signed_in_then_signed_out() {
        openSheet(true)
        compare(H.named(sheet.contentItem, "accountText").text, "Currently signed in as: Alex")
        const signOut = H.named(sheet.contentItem, "signOutButton")
        verify(signOut.visible)
        mouseClick(signOut)
        compare(H.named(sheet.contentItem, "accountText").text, "Currently signed out.")
        verify(!H.named(sheet.contentItem, "signOutButton").visible)
        compare(TestControl.refreshToken(state), "")
        compare(H.named(win.contentItem, "preflight").content, Preflight.Content.SignIn)
    }

    function test_signed_out_has_no_button() {
        openSheet(false)
        compare(H.named(sheet.contentItem, "accountText").text, "Currently signed out.")
        verify(!H.named(sheet.contentItem, "signOutButton").visible)
    }

    // A saved sign-in the service has not taken yet (the refresh cannot finish) can still be signed out of.
    function test_saved_sign_in_can_be_signed_out() {
        openSheet(false)
        TestControl.setRefreshToken(state, "saved-refresh-token")
        compare(H.named(win.contentItem, "preflight").content, Preflight.Content.Refresh)
        compare(H.named(sheet.contentItem, "accountText").text, "A saved sign-in is kept on this computer.")
        const signOut = H.named(sheet.contentItem, "signOutButton")
        verify(signOut.visible)
        mouseClick(signOut)
        compare(TestControl.refreshToken(state), "")
        compare(H.named(sheet.contentItem, "accountText").text, "Currently signed out.")
        verify(!signOut.visible)
        compare(H.named(win.contentItem, "preflight").content, Preflight.Content.SignIn)
    }

    function test_stepper_bounds_and_label() {
        openSheet(true)
        const stepper = H.named(sheet.contentItem, "memoryStepper")
        const label = H.named(sheet.contentItem, "memoryLabel")
        compare(stepper.displayText, "3 GB")
        compare(label.text, "Memory Allocation:", "the number and its unit once, in the stepper")
        compare(stepper.Accessible.description, "3 GB")
        compare(stepper.from, 1)
        compare(stepper.to, 16)
        stepper.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(state.selectedMemoryAllocation, 4)
        compare(TestControl.storedMemory(), 4)
        compare(stepper.displayText, "4 GB")
        for (let i = 0; i < 20; ++i)
            keyClick(Qt.Key_Up)
        compare(state.selectedMemoryAllocation, 16)
        compare(stepper.displayText, "16 GB")
        for (let i = 0; i < 30; ++i)
            keyClick(Qt.Key_Down)
        compare(state.selectedMemoryAllocation, 1)
        compare(stepper.displayText, "1 GB")
    }

    function test_stored_value_outside_the_range_is_clamped() {
        openSheet(true)
        TestControl.storeMemory(40)
        const stepper = H.named(sheet.contentItem, "memoryStepper")
        const label = H.named(sheet.contentItem, "memoryLabel")
        compare(stepper.displayText, "16 GB")
        compare(stepper.value, 16)
        stepper.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(state.selectedMemoryAllocation, 15)
        TestControl.storeMemory(0)
        compare(stepper.displayText, "1 GB")
    }

    function test_close_button() {
        openSheet(true)
        mouseClick(H.named(sheet.contentItem, "closeSettingsButton"))
        tryCompare(sheet, "visible", false, 30000)
        compare(win.viewSettings, false)
    }

    function test_escape_closes() {
        openSheet(true)
        TestControl.keyClick(win, Qt.Key_Escape)
        tryCompare(sheet, "visible", false, 30000)
        compare(win.viewSettings, false)
        // And it opens again.
        win.viewSettings = true
        tryCompare(sheet, "opened", true, 30000)
    }

    // The player's own Java is stored as typed (trimmed); Automatic clears it.
    function test_java_setting() {
        openSheet(true)
        const field = H.named(sheet.contentItem, "javaField")
        const automatic = H.named(sheet.contentItem, "automaticJavaButton")
        compare(field.text, "")
        verify(!automatic.enabled)
        field.forceActiveFocus()
        field.text = "  /opt/jdk-21/bin/java "
        field.editingFinished()
        compare(state.javaPath, "/opt/jdk-21/bin/java")
        compare(field.text, "/opt/jdk-21/bin/java")
        verify(automatic.enabled)
        mouseClick(automatic)
        compare(state.javaPath, "")
        compare(field.text, "")
    }

    // Inside `outer`, wholly (in the window's coordinates).
    function within(item, outer) {
        const a = item.mapToItem(win.contentItem, 0, 0)
        const b = outer.mapToItem(win.contentItem, 0, 0)
        return a.y >= b.y - 0.5 && a.y + item.height <= b.y + outer.height + 0.5 && a.x >= b.x - 0.5
               && a.x + item.width <= b.x + outer.width + 0.5
    }

    // In the smallest window, with a long problem under the address, the sheet stays inside the window with Close
    // in view, and the settings scroll: Tab brings each control it reaches into view.
    function test_smallest_window_scrolls_and_keeps_close() {
        openSheet(true, {width: 500, height: 350})
        H.named(sheet.contentItem, "serviceAddressField").text = "http://example.com/api"
        mouseClick(H.named(sheet.contentItem, "connectButton"))
        tryVerify(function() { return state.serviceProblem !== "" }, 30000)
        const scroll = H.named(sheet.contentItem, "settingsScroll")
        tryVerify(function() { return sheet.scrolls }, 5000)
        verify(sheet.height <= win.height - 20 + 0.5)
        verify(within(H.named(sheet.contentItem, "closeSettingsButton"), win.contentItem))
        verify(scroll.contentHeight > scroll.height)
        compare(H.named(sheet.contentItem, "settingsScrollBar").policy, ScrollBar.AlwaysOn)
        // From the memory stepper to the address field and its button by Tab: each is shown when reached.
        const stepper = H.named(sheet.contentItem, "memoryStepper")
        stepper.forceActiveFocus(Qt.TabFocusReason)
        scroll.contentY = 0
        for (const name of ["javaField", "serviceAddressField", "connectButton"]) {
            const target = H.named(sheet.contentItem, name)
            for (let presses = 0; presses < 6 && !target.activeFocus; ++presses)
                TestControl.keyClick(win, Qt.Key_Tab)
            verify(target.activeFocus, name + " takes the keyboard")
            tryVerify(function() { return within(target, scroll) }, 5000, name + " is scrolled into view")
        }
    }
}
