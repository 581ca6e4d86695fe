// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// The export's Save dialog as the keyboard meets it: the name field labelled "File name:", Return in it saves,
// an existing file is replaced only once the player says so (Return keeps it); and Return dismisses an alert.
TestCase {
    id: test
    name: "SaveDialog"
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
        TestControl.setDirectories(state, TestControl.temporaryFolder() + "/launcher",
                                   TestControl.temporaryFolder() + "/minecraft")
        win = createTemporaryObject(windowComponent, null, {appState: state, updater: TestControl.newUpdater()})
        win.show()
        win.requestActivate()
        tryVerify(function() { return win.active }, 30000)
        list = H.named(win.contentItem, "versionList")
        tryVerify(function() { return list.count > 900 }, 30000)
    }

    function nameField() {
        return H.named(win.contentItem.parent, "fileNameTextField")
    }

    // Typed into the focused name field, key by key, as the dialog takes a name.
    function typeName(text) {
        nameField().forceActiveFocus()
        for (const c of text) {
            const code = c.charCodeAt(0)
            TestControl.keyClick(win, code >= 97 && code <= 122 ? code - 32 : code)
        }
    }

    function question() {
        return H.named(win.contentItem, "versionListView").replaceQuestionShown
    }

    function openSaveDialog() {
        H.row(list, "release_unspecified").exportRequested()
        const dialog = H.named(win.contentItem, "saveDialog")
        tryCompare(dialog, "visible", true, 30000)
        tryVerify(function() { return nameField() !== null && nameField() === H.named(win.contentItem, "versionListView").mendedNameField }, 30000)
        return dialog
    }

    function test_name_field_is_labelled_and_return_saves() {
        const dialog = openSaveDialog()
        const field = nameField()
        compare(field.text, "", "no file name is preset")
        compare(field.Accessible.name, "File name:")
        const label = Array.from(field.parent.children).find(function(item) { return item.text === "File name:" })
        verify(label !== undefined && label.visible)
        typeName("returned.json")
        compare(field.text, "returned.json")
        TestControl.keyClick(win, Qt.Key_Return)
        tryCompare(dialog, "visible", false, 30000)
        // The export began (the test service has no document for it, so it fails, perhaps already).
        verify(state.alertPresented)
        verify(["Preparing JSON...", "Failed to save JSON"].indexOf(state.alertTitle) >= 0, state.alertTitle)
        tryCompare(state, "alertTitle", "Failed to save JSON", 30000)
        // Return dismisses the alert: its OK is the default button.
        TestControl.keyClick(win, Qt.Key_Return)
        tryCompare(state, "alertPresented", false, 30000)
    }

    function test_an_existing_file_is_replaced_only_when_asked() {
        const folder = TestControl.temporaryFolder() + "/minecraft/versions"
        const dialog = openSaveDialog()
        TestControl.writeFile(folder + "/kept.json", "{\"kept\":true}")
        typeName("kept.json")
        TestControl.keyClick(win, Qt.Key_Return)
        tryVerify(function() { return question() !== null && question().opened }, 30000)
        compare(question().title, "\u201ckept.json\u201d already exists. Do you want to replace it?")
        compare(state.alertPresented, false, "nothing is saved while it asks")
        // Return keeps the file and goes back to the Save dialog.
        TestControl.keyClick(win, Qt.Key_Return)
        tryVerify(function() { return question() === null || !question().opened }, 30000)
        tryCompare(dialog, "visible", true, 30000)
        compare(TestControl.readFile(folder + "/kept.json"), "{\"kept\":true}")
        compare(state.alertPresented, false)
        // Replace goes on with the save.
        tryVerify(function() { return nameField() !== null && nameField().visible }, 30000)
        nameField().clear()
        typeName("kept.json")
        TestControl.keyClick(win, Qt.Key_Return)
        tryVerify(function() { return question() !== null && question().opened }, 30000)
        mouseClick(H.named(question().footer, "replaceButton"))
        tryCompare(state, "alertTitle", "Failed to save JSON", 30000)
        state.dismissAlert()
    }
}
