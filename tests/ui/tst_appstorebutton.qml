// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Hearthmark

// AppStoreButtonStyle's colour table and the button's geometry.
TestCase {
    name: "AppStoreButton"
    when: windowShown

    readonly property color accent: "#3178c6"
    readonly property color disabledText: "#8a8a8e"
    readonly property color white: "#ffffff"
    readonly property color lightGrey: Qt.rgba(0.95, 0.95, 0.97, 1)

    function test_colours_data() {
        return [
            {tag: "enabled primary", enabled: true, primary: true, highlighted: false, fg: white, bg: accent},
            {tag: "enabled primary highlighted", enabled: true, primary: true, highlighted: true, fg: accent, bg: white},
            {tag: "enabled plain", enabled: true, primary: false, highlighted: false, fg: accent, bg: lightGrey},
            {tag: "enabled plain highlighted", enabled: true, primary: false, highlighted: true, fg: accent, bg: lightGrey},
            {tag: "disabled primary", enabled: false, primary: true, highlighted: false, fg: white, bg: disabledText},
            {tag: "disabled primary highlighted", enabled: false, primary: true, highlighted: true, fg: disabledText, bg: white},
            {tag: "disabled plain", enabled: false, primary: false, highlighted: false, fg: disabledText, bg: "transparent"},
            {tag: "disabled plain highlighted", enabled: false, primary: false, highlighted: true, fg: white, bg: "transparent"},
        ]
    }

    function test_colours(data) {
        const fg = AppStoreButtonStyle.foreground(data.enabled, data.primary, data.highlighted, accent, disabledText)
        const bg = AppStoreButtonStyle.background(data.enabled, data.primary, data.highlighted, accent, disabledText)
        verify(Qt.colorEqual(fg, data.fg), "foreground " + fg)
        verify(Qt.colorEqual(bg, data.bg), "background " + bg)
    }

    function test_pressed_lowers_brightness() {
        verify(Qt.colorEqual(AppStoreButtonStyle.pressed(white), Qt.rgba(0.75, 0.75, 0.75, 1)))
        verify(Qt.colorEqual(AppStoreButtonStyle.pressed("transparent"), "transparent"))
    }

    Component {
        id: buttonComponent
        AppStoreButton {}
    }

    function test_button_follows_the_table() {
        const button = createTemporaryObject(buttonComponent, this, {text: "Go", accent: accent})
        compare(button.implicitWidth, 67) // 65 at least, plus the 1-point outer margin each side
        verify(Qt.colorEqual(button.backgroundColor, accent))
        button.enabled = false
        button.highlighted = true
        verify(Qt.colorEqual(button.foregroundColor, disabledText))
        verify(Qt.colorEqual(button.backgroundColor, white))
        // A disabled ancestor disables the button too.
        button.enabled = true
        button.highlighted = false
        button.parent.enabled = false
        verify(Qt.colorEqual(button.backgroundColor, disabledText))
        button.parent.enabled = true
    }
}
