// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark
import HearthmarkTest
import "Helpers.js" as H

// A PNG of every main state, at the minimum window size and at a comfortable one, in the build folder's
// "screenshots" folder.
TestCase {
    id: test
    name: "Screenshots"
    when: windowShown

    Component {
        id: windowComponent
        MainWindow {}
    }

    Component {
        id: problemComponent
        StartupProblem {}
    }

    readonly property var sizes: [{name: "500x350", width: 500, height: 350}, {name: "900x600", width: 900, height: 600}]

    // finish, when given, runs before each window closes (a closed window lives on until the test ends);
    // makeState, when given, makes the state in place of one with the test service.
    function shoot(prepare, name, finish, makeState) {
        for (const size of sizes) {
            const state = makeState ? makeState() : TestControl.newAppState()
            // Start-up's outcome is set before the window starts start-up, which then does nothing.
            prepare(state, null, true)
            const win = createTemporaryObject(windowComponent, null,
                                              {appState: state, updater: TestControl.newUpdater(),
                                               width: size.width, height: size.height})
            win.show()
            waitForRendering(win.contentItem)
            prepare(state, win, false)
            wait(300)
            waitForRendering(win.contentItem)
            verify(TestControl.screenshot(win, name + "-" + size.name) !== "")
            if (finish)
                finish(win)
            win.close()
        }
    }

    function test_loading() {
        TestControl.stallManifest(3000)
        shoot(function(state, win, before) {}, "loading")
        TestControl.stallManifest(0)
    }

    function test_loading_busy_service() {
        TestControl.busyManifest(20)
        shoot(function(state, win, before) {
            if (before)
                return
            tryVerify(function() { return state.startupNote !== "" }, 30000)
            const note = findChild(win.contentItem, "startupNote")
            verify(note !== null && note.visible)
            compare(note.Accessible.name, "the server asked to wait 20 s")
        }, "loading-busy-service")
        TestControl.stallManifest(0)
    }

    function test_blocked_preflight() {
        shoot(function(state, win, before) {
            if (before)
                TestControl.setInitialization(state, "failure",
                    "This version of Hearthmark is no longer supported. Please download the latest version to keep playing.",
                    "https://example.com/download")
        }, "blocked-preflight")
    }

    function test_version_list_filtered() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                const field = H.named(win.contentItem, "filterField")
                field.forceActiveFocus()
                field.text = "1.13"
                H.named(win.contentItem, "snapshotsToggle").checked = false
            }
        }, "version-list-filtered")
    }

    function test_version_list_no_match() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                H.named(win.contentItem, "filterField").text = "1.13.2.9"
            }
        }, "version-list-no-match")
    }

    function test_service_address() {
        shoot(function(state, win, before) {
            if (!before)
                tryVerify(function() { return H.named(win.contentItem, "serviceAddressField").activeFocus }, 30000)
        }, "service-address", null, TestControl.newAppStateWithoutService)
    }

    function test_service_address_nothing_answers() {
        shoot(function(state, win, before) {
            if (before)
                return
            state.connectService("http://127.0.0.1:1/api")
            tryVerify(function() { return state.serviceProblem !== "" }, 30000)
        }, "service-address-problem", null, TestControl.newAppStateWithoutService)
    }

    function test_settings_service() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                win.viewSettings = true
                tryCompare(H.named(win, "settingsSheet"), "opened", true, 30000)
                H.named(win, "serviceAddressField").text = "http://example.com/api"
                H.named(win, "connectButton").clicked()
                tryVerify(function() { return state.serviceProblem !== "" }, 30000)
            }
        }, "settings-service")
    }

    function test_sign_in() {
        shoot(function(state, win, before) {
            if (before)
                TestControl.setInitialization(state, "success")
        }, "sign-in")
    }

    function test_signing_in() {
        shoot(function(state, win, before) {
            if (before)
                TestControl.setInitialization(state, "success")
            else
                H.named(win.contentItem, "startContent").item.viewModel.signIn()
        }, "signing-in", function(win) {
            // Only one sign-in waits at a time: the next size's window starts its own.
            H.named(win.contentItem, "startContent").item.viewModel.cancel()
        })
    }

    function test_refused_sign_in() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.setSignInNotice(state, "Your sign-in has expired. Please sign in again.")
            }
        }, "refused-sign-in")
    }

    function test_refresh() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.setRefreshToken(state, "stored-token")
            }
        }, "refresh")
    }

    function versionList(state, win, before) {
        if (before) {
            TestControl.setInitialization(state, "success")
            TestControl.signIn(state, "Alex")
            state.toggleFavorite("custom_1.20.1")
        } else {
            TestControl.setProgress(state, 1, 0.62, 0)
            TestControl.setLaunch(state, "starting", "release_unspecified", "Starting Asset Download")
        }
    }

    function test_version_list() {
        shoot(function(state, win, before) {
            if (before)
                versionList(state, win, true)
        }, "version-list")
    }

    function test_version_list_starting() {
        shoot(versionList, "version-list-starting")
    }

    function test_version_list_failed() {
        shoot(function(state, win, before) {
            if (before)
                versionList(state, win, true)
            else
                TestControl.setLaunch(state, "failed", "custom_1.20.1",
                                      "The file downloaded from http://127.0.0.1:8080/game/client.jar is not the expected one: its SHA-1 digest differs.",
                                      "SHA1 Mismatch: Expected 3a1f0e0b3c9d2f4e5a6b7c8d9e0f1a2b3c4d5e6f but found 0000000000000000000000000000000000000000")
        }, "version-list-failed")
    }

    function test_version_list_failed_with_cause() {
        shoot(function(state, win, before) {
            if (before)
                versionList(state, win, true)
            else
                TestControl.setLaunch(state, "failed", "custom_1.20.1", "1026 files are missing and need the network.",
                                      "Missing or damaged, among others: assets/objects/0a/0a3e1b7c2d9f4e5a6b7c8d9e0f1a2b3c4d5e6f70.",
                                      "Running 1.20.1\nPatching\nStarting Java Download\n")
        }, "version-list-failed-cause")
    }

    function test_version_list_exited() {
        shoot(function(state, win, before) {
            if (before)
                versionList(state, win, true)
            else
                TestControl.setLaunch(state, "exited", "custom_1.20.1", "1", "", "Demo game 1.20.1 for Alex\n")
        }, "version-list-exited")
    }

    function test_version_list_focus() {
        shoot(function(state, win, before) {
            if (before) {
                versionList(state, win, true)
            } else {
                const list = H.named(win.contentItem, "versionList")
                H.named(H.row(list, "custom_1.20.1"), "star").forceActiveFocus()
                TestControl.keyClick(win, Qt.Key_Tab)
            }
        }, "version-list-focus")
    }

    function test_log_view() {
        for (const size of sizes) {
            const state = TestControl.newAppState()
            versionList(state, null, true)
            const win = createTemporaryObject(windowComponent, null,
                                              {appState: state, updater: TestControl.newUpdater(),
                                               width: size.width, height: size.height})
            win.show()
            waitForRendering(win.contentItem)
            let lines = "Running 1.20.1\nPatching\nStarting Java Download\nStarting Asset Download\n"
            for (let i = 0; i < 40; ++i)
                lines += "[Render thread/INFO]: Loaded " + (i * 37) + " recipes and " + (i * 11) + " advancements\n"
            TestControl.setLaunch(state, "running", "custom_1.20.1", "", "", lines)
            const list = H.named(win.contentItem, "versionList")
            H.row(list, "custom_1.20.1").showLogRequested()
            const logView = H.named(win.contentItem, "logView")
            tryCompare(logView, "visible", true, 30000)
            logView.width = size.width
            logView.height = size.height
            waitForRendering(logView.contentItem)
            verify(TestControl.screenshot(logView, "log-view-" + size.name) !== "")
            logView.close()
            state.stopRunningGame()
            win.close()
        }
    }

    function test_version_list_running() {
        shoot(function(state, win, before) {
            if (before)
                versionList(state, win, true)
            else
                TestControl.setLaunch(state, "running", "custom_1.20.1")
        }, "version-list-running")
    }

    function test_settings_sheet() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                win.viewSettings = true
            }
        }, "settings-sheet")
    }

    function test_alert() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                TestControl.presentAlert(state, "Failed to save JSON",
                                         "The server has no file at http://127.0.0.1:8080/v1/packages/1.20.1.json (HTTP 404).")
            }
        }, "alert")
    }

    function test_export_alerts() {
        const alerts = [
            {name: "saved-alert", title: "Saved JSON",
             message: "Saved to /home/alex/.local/share/minecraft/versions/1.20.1.json"},
            {name: "failed-export-alert", title: "Failed to save JSON",
             message: "Could not write /home/alex/versions/1.20.1.json: the folder /home/alex/versions does not exist."},
        ]
        for (const alert of alerts) {
            shoot(function(state, win, before) {
                if (before) {
                    TestControl.setInitialization(state, "success")
                    TestControl.signIn(state, "Alex")
                } else {
                    TestControl.presentAlert(state, alert.title, alert.message)
                }
            }, alert.name)
        }
    }

    function test_save_dialog() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
                TestControl.setDirectories(state, TestControl.temporaryFolder() + "/launcher",
                                           TestControl.temporaryFolder() + "/minecraft")
            } else {
                const list = H.named(win.contentItem, "versionList")
                H.row(list, "release_unspecified").exportRequested()
                const dialog = H.named(win.contentItem, "saveDialog")
                tryCompare(dialog, "visible", true, 30000)
            }
        }, "save-dialog")
    }

    function test_replace_question() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
                TestControl.setDirectories(state, TestControl.temporaryFolder() + "/launcher",
                                           TestControl.temporaryFolder() + "/minecraft")
                TestControl.writeFile(TestControl.temporaryFolder() + "/minecraft/versions/1.20.1.json", "{}")
            } else {
                const view = H.named(win.contentItem, "versionListView")
                H.row(view.list, "release_unspecified").exportRequested()
                const dialog = H.named(win.contentItem, "saveDialog")
                tryCompare(dialog, "visible", true, 30000)
                tryVerify(function() {
                    return view.mendedNameField !== null && view.mendedNameField.visible }, 30000)
                view.mendedNameField.forceActiveFocus()
                for (const c of "1.20.1.json") {
                    const code = c.charCodeAt(0)
                    TestControl.keyClick(win, code >= 97 && code <= 122 ? code - 32 : code)
                }
                TestControl.keyClick(win, Qt.Key_Return)
                tryVerify(function() { return view.replaceQuestionShown !== null && view.replaceQuestionShown.opened },
                          30000)
            }
        }, "replace-question", function(win) {
            H.named(win.contentItem, "versionListView").replaceQuestionShown.close()
            H.named(win.contentItem, "saveDialog").close()
        })
    }

    function test_settings_with_a_clamped_memory() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
                // As a hand-edited preferences file may hold it: shown as the top of the range.
                TestControl.storeMemory(100000)
            } else {
                win.viewSettings = true
                tryCompare(H.named(win, "settingsSheet"), "opened", true, 30000)
                compare(H.named(win, "memoryStepper").displayText, "16 GB")
            }
        }, "settings-clamped-memory")
        TestControl.storeMemory(3)
    }

    // Keyboard focus is visible on every focusable control: the toolbar's gear, then each control of the
    // settings sheet in Tab order.
    function test_keyboard_focus() {
        for (const size of sizes) {
            const state = TestControl.newAppState()
            TestControl.setInitialization(state, "success")
            TestControl.signIn(state, "Alex")
            const win = createTemporaryObject(windowComponent, null,
                                              {appState: state, updater: TestControl.newUpdater(),
                                               width: size.width, height: size.height})
            win.show()
            win.requestActivate()
            tryVerify(function() { return win.active }, 30000)
            const gear = H.named(win.contentItem, "settingsButton")
            gear.forceActiveFocus(Qt.TabFocusReason)
            waitForRendering(win.contentItem)
            verify(gear.visualFocus)
            verify(H.named(gear, "focusRing").visible)
            verify(TestControl.screenshot(win, "focus-settings-button-" + size.name) !== "")
            win.viewSettings = true
            const sheet = H.named(win, "settingsSheet")
            tryCompare(sheet, "opened", true, 30000)
            const seen = []
            for (let i = 0; i < 4; ++i) {
                keyClick(Qt.Key_Tab)
                waitForRendering(win.contentItem)
                const item = win.activeFocusItem
                verify(item !== null)
                const name = item.objectName !== "" ? item.objectName : "item" + i
                if (seen.indexOf(name) >= 0)
                    break
                seen.push(name)
                // The control itself or the one it belongs to (a stepper's text field) shows the ring.
                const control = H.named(item, "focusRing") ? item : item.parent
                verify(H.named(control, "focusRing") && H.named(control, "focusRing").visible, name)
                verify(TestControl.screenshot(win, "focus-" + name + "-" + size.name) !== "")
            }
            win.close()
        }
    }

    // The start view's controls show it too: the sign-in button.
    function test_keyboard_focus_on_sign_in() {
        for (const size of sizes) {
            const state = TestControl.newAppState()
            TestControl.setInitialization(state, "success")
            const win = createTemporaryObject(windowComponent, null,
                                              {appState: state, updater: TestControl.newUpdater(),
                                               width: size.width, height: size.height})
            win.show()
            win.requestActivate()
            tryVerify(function() { return win.active }, 30000)
            const button = H.named(win.contentItem, "signInButton")
            tryVerify(function() { return button !== null && button.visible }, 30000)
            // The button already holds the focus the window gave it; take it away and Tab back as the keyboard would.
            button.focus = false
            button.forceActiveFocus(Qt.TabFocusReason)
            waitForRendering(win.contentItem)
            verify(H.named(button, "focusRing").visible)
            verify(TestControl.screenshot(win, "focus-sign-in-" + size.name) !== "")
            win.close()
        }
    }

    function test_context_menu() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setInitialization(state, "success")
                TestControl.signIn(state, "Alex")
            } else {
                const list = H.named(win.contentItem, "versionList")
                H.row(list, "snapshot_unspecified").openContextMenu(120, 20)
            }
        }, "context-menu")
    }

    readonly property string refusedCause:
        "The launcher service at http://127.0.0.1:9/api cannot be reached: the connection was refused."

    function test_startup_failure_with_cause() {
        for (const size of sizes) {
            const state = TestControl.newAppState()
            TestControl.setStartupFailure(state, refusedCause)
            const win = createTemporaryObject(windowComponent, null,
                                              {appState: state, updater: TestControl.newUpdater(),
                                               width: size.width, height: size.height})
            win.show()
            waitForRendering(win.contentItem)
            // What happened, and Try Again holding the keyboard focus; the generic sentence is not shown.
            compare(H.named(win.contentItem, "preflightMessage").text, refusedCause)
            compare(H.named(win.contentItem, "preflightMessage").Accessible.name, refusedCause)
            verify(!H.named(win.contentItem, "startupCause").visible)
            const tryAgain = H.named(win.contentItem, "tryAgainButton")
            verify(tryAgain.visible)
            compare(tryAgain.Accessible.name, "Try Again")
            win.requestActivate()
            tryVerify(function() { return win.active }, 30000)
            tryVerify(function() { return tryAgain.activeFocus }, 5000, "focus is on " + win.activeFocusItem)
            verify(TestControl.screenshot(win, "startup-failure-" + size.name) !== "")
            win.close()
        }
    }

    function test_offline_version_list() {
        shoot(function(state, win, before) {
            if (before) {
                TestControl.setOffline(state, ["26.2", "1.20.1", "1.19.2"], refusedCause)
                TestControl.signIn(state, "Alex")
                state.toggleFavorite("custom_1.20.1")
                state.toggleFavorite("custom_1.19.2")
                return
            }
            TestControl.setInstallMarks(win, {"26.2": 0, "1.20.1": 0, "1.19.2": 1026})
        }, "offline-version-list", function(win) {
            const list = H.named(win.contentItem, "versionList")
            compare(H.named(win.contentItem, "offlineCause").text, refusedCause)
            // Installed: Play; partly installed or not installed: why not, beside a Play that cannot be pressed.
            const installed = H.row(list, "custom_1.20.1")
            compare(H.named(installed, "installedMark").text, "Installed")
            verify(H.named(installed, "playButton").enabled)
            const partly = H.row(list, "custom_1.19.2")
            compare(H.named(partly, "installedMark").text, "Partly installed: 1026 files missing")
            verify(!H.named(partly, "playButton").enabled)
            compare(H.named(partly, "statusLabel").text, "Needs the network")
            const absent = H.row(list, "snapshot_unspecified")
            verify(!H.named(absent, "installedMark").visible)
            verify(!H.named(absent, "playButton").enabled)
            compare(H.named(absent, "statusLabel").text, "Not installed: needs the network")
            compare(H.named(absent, "playButton").Accessible.description, "Not installed: needs the network")
        })
    }

    // Offline with no player kept: the line, what happened and Try Again; Sign In says it needs the service.
    function test_offline_sign_in() {
        shoot(function(state, win, before) {
            if (before)
                TestControl.setOffline(state, [], refusedCause)
        }, "offline-sign-in", function(win) {
            compare(H.named(win.contentItem, "preflight").content, Preflight.Content.SignIn)
            verify(H.named(win.contentItem, "offlineBar").visible)
            compare(H.named(win.contentItem, "offlineCause").text, refusedCause)
            verify(H.named(win.contentItem, "offlineTryAgainButton").enabled)
            verify(!H.named(win.contentItem, "signInButton").enabled)
            verify(H.named(win.contentItem, "signInNeedsService").visible)
        })
    }

    function test_startup_problem() {
        for (const size of sizes) {
            const win = createTemporaryObject(problemComponent, null, {
                message: "The launcher service URL \"http://example.com/api\" must use https (plain http is allowed only for 127.0.0.1, ::1 and localhost).",
                width: size.width, height: size.height})
            waitForRendering(win.contentItem)
            compare(H.named(win.contentItem, "startupProblemText").text.indexOf("The launcher service URL"), 0)
            verify(TestControl.screenshot(win, "startup-problem-" + size.name) !== "")
            // From the keyboard: the focus is on Quit, the highlighted default button.
            win.requestActivate()
            tryVerify(function() { return win.active }, 30000)
            keyClick(Qt.Key_Tab)
            waitForRendering(win.contentItem)
            verify(win.activeFocusItem !== null && win.activeFocusItem.text === "Quit")
            verify(TestControl.screenshot(win, "startup-problem-focus-" + size.name) !== "")
            win.close()
        }
    }
}
