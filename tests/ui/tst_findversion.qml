// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// Finding a version among 907: the filter by id as you type ("/" and Ctrl+F go there, Escape clears), the type
// toggles, Home / End / Page Up / Page Down, the scroll bar that is always shown, and the keyboard focus that
// stays on its version when the rows are rebuilt.
TestCase {
    id: test
    name: "FindVersion"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    property var state: null
    property var win: null
    property var list: null
    property var field: null

    function init() {
        state = TestControl.newAppState()
        TestControl.setInitialization(state, "success")
        TestControl.signIn(state, "Alex")
        win = createTemporaryObject(windowComponent, null,
                                    {appState: state, updater: TestControl.newUpdater(), width: 500, height: 350})
        win.show()
        win.requestActivate()
        tryVerify(function() { return win.active }, 30000)
        waitForRendering(win.contentItem)
        list = H.named(win.contentItem, "versionList")
        field = H.named(win.contentItem, "filterField")
        tryVerify(function() { return list.count === 907 }, 30000)
    }

    function ids() {
        const result = []
        for (let i = 0; i < list.count; ++i)
            result.push(list.model.idAt(i))
        return result
    }

    function typeText(text) {
        for (const c of text)
            TestControl.keyClick(win, c.charCodeAt(0))
    }

    function test_filter_finds_a_version_with_a_few_keys_data() {
        return [
            {tag: "slash", key: Qt.Key_Slash, modifiers: Qt.NoModifier},
            {tag: "ctrl+f", key: Qt.Key_F, modifiers: Qt.ControlModifier},
        ]
    }

    function test_filter_finds_a_version_with_a_few_keys(data) {
        list.forceActiveFocus()
        TestControl.keyClick(win, data.key, data.modifiers)
        verify(field.activeFocus, "the key goes to the filter")
        compare(field.text, "", "the key itself is not typed")
        typeText("1.13.2")
        compare(ids(), ["1.13.2", "1.13.2-pre2", "1.13.2-pre1"])
        compare(field.Accessible.description, "3 of 907 versions shown")
        // Down, then Return would play: the first match has the keyboard.
        TestControl.keyClick(win, Qt.Key_Down)
        verify(list.currentItem.activeFocus)
        verify(list.currentItem.framed, "the row the keyboard moved to shows its frame")
        compare(list.currentItem.versionId, "1.13.2")
        // Escape in the list clears the filter, as in the field; the focus stays on 1.13.2.
        TestControl.keyClick(win, Qt.Key_Escape)
        compare(field.text, "")
        compare(list.count, 907)
        field.text = "no such version"
        compare(list.count, 0)
        const noMatch = H.named(win.contentItem, "noMatch")
        verify(noMatch.visible)
        field.forceActiveFocus()
        TestControl.keyClick(win, Qt.Key_Escape)
        compare(field.text, "")
        verify(!H.named(win.contentItem, "noMatch").visible)
    }

    function test_filter_ignores_case_and_surrounding_blanks() {
        field.text = "  W14A "
        verify(list.count > 0)
        for (const id of ids())
            verify(id.toLowerCase().indexOf("w14a") >= 0, id)
    }

    function test_type_toggles_data() {
        return [
            {tag: "releases only", off: ["snapshotsToggle", "oldToggle"], types: ["release"]},
            {tag: "snapshots only", off: ["releasesToggle", "oldToggle"], types: ["snapshot"]},
            {tag: "old only", off: ["releasesToggle", "snapshotsToggle"], types: ["old_beta", "old_alpha"]},
        ]
    }

    function test_type_toggles(data) {
        for (const name of data.off) {
            const toggle = H.named(win.contentItem, name)
            compare(toggle.Accessible.role, Accessible.CheckBox)
            mouseClick(toggle)
            verify(!toggle.checked)
        }
        verify(list.count > 0)
        for (let i = 0; i < list.count; ++i) {
            const type = list.model.typeAt(i)
            verify(data.types.indexOf(type) >= 0, type)
        }
        // With the filter too.
        field.text = "1.1"
        for (let i = 0; i < list.count; ++i)
            verify(data.types.indexOf(list.model.typeAt(i)) >= 0)
    }

    function test_home_end_and_pages() {
        list.currentIndex = 0
        list.currentItem.forceActiveFocus()
        TestControl.keyClick(win, Qt.Key_End)
        compare(list.currentIndex, 906)
        verify(list.currentItem.activeFocus)
        compare(list.currentItem.versionId, ids()[906])
        TestControl.keyClick(win, Qt.Key_PageUp)
        const page = 906 - list.currentIndex
        verify(page >= 1 && page < 10, page)
        TestControl.keyClick(win, Qt.Key_Home)
        compare(list.currentIndex, 0)
        verify(list.currentItem.activeFocus)
        TestControl.keyClick(win, Qt.Key_PageDown)
        compare(list.currentIndex, page)
        // From a row's star too: the keys reach the list.
        H.named(list.currentItem, "star").forceActiveFocus()
        TestControl.keyClick(win, Qt.Key_End)
        compare(list.currentIndex, 906)
    }

    function test_scroll_bar_is_always_shown() {
        const bar = H.named(win.contentItem, "versionScrollBar")
        compare(bar.policy, ScrollBar.AlwaysOn)
        verify(bar.visible)
        verify(bar.size < 0.1)
    }

    function test_focus_stays_on_its_version_when_the_rows_change() {
        const at = list.model.rowOf("custom_1.20.1")
        list.positionViewAtIndex(at, ListView.Center)
        list.currentIndex = at
        const star = H.named(list.currentItem, "star")
        star.forceActiveFocus(Qt.TabFocusReason)
        // The star moves the row to the top; the keyboard goes with it.
        TestControl.keyClick(win, Qt.Key_Space)
        compare(list.model.rowOf("custom_1.20.1"), 1)
        tryVerify(function() { return list.currentItem && list.currentItem.versionKey === "custom_1.20.1" }, 5000)
        tryVerify(function() { return win.activeFocusItem && win.activeFocusItem.objectName === "star" }, 5000)
        verify(H.named(list.currentItem, "star").activeFocus)
        // A change from outside (another window, the command line) keeps it too.
        list.currentIndex = list.model.rowOf("custom_1.19.2")
        list.currentItem.forceActiveFocus()
        state.toggleFavorite("custom_1.18.2")
        tryVerify(function() { return list.currentItem && list.currentItem.versionKey === "custom_1.19.2" }, 5000)
        verify(list.currentItem.activeFocus)
    }

    function test_every_row_has_the_same_height_whatever_it_shows() {
        const causeText = "GET http://127.0.0.1:8080/libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar answered HTTP status 404 "
                     + "after a redirect from another address that is long as well"
        TestControl.setLaunch(state, "failed", "custom_26.3-snapshot-8",
                              "SHA1 Mismatch: expected 0123456789abcdef0123456789abcdef01234567, found "
                              + "76543210fedcba9876543210fedcba9876543210 in a file with a long name", causeText, "log")
        TestControl.setProgress(state, 0, 0.4, 0)
        TestControl.setLaunch(state, "starting", "release_unspecified", "Starting Asset Download")
        state.toggleFavorite("custom_26.3-snapshot-8")
        waitForRendering(list)
        const heights = []
        for (let i = 0; i < 5; ++i)
            heights.push(list.itemAtIndex(i).height)
        compare(heights, [heights[4], heights[4], heights[4], heights[4], heights[4]])
        // The cause's tooltip opens below it, never over the failure text above.
        const row = H.row(list, "custom_26.3-snapshot-8")
        const cause = H.named(row, "causeLabel")
        tryVerify(function() { return cause.truncated }, 5000)
        const tip = H.named(cause, "causeToolTip")
        mouseMove(cause, cause.width / 2, cause.height / 2)
        tryCompare(tip, "opened", true, 30000)
        compare(tip.text, causeText)
        verify(tip.y >= cause.height, tip.y)
        mouseMove(list, 5, 5)
        TestControl.setLaunch(state, "idle", "")
    }

    // Return on the row the keyboard is on plays it; a row whose Play cannot be pressed does nothing.
    function test_return_plays_the_row_with_the_keyboard() {
        field.forceActiveFocus()
        typeText("1.13.2")
        TestControl.keyClick(win, Qt.Key_Down)
        const row = list.currentItem
        compare(row.versionId, "1.13.2")
        compare(row.launchState, States.Launch.Idle)
        TestControl.keyClick(win, Qt.Key_Return)
        tryVerify(function() { return row.launchState !== States.Launch.Idle }, 30000, "Return started the launch")
    }
}
