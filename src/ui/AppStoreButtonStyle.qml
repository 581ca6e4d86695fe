// SPDX-License-Identifier: MIT
pragma Singleton
import QtQuick

// The pill-shaped button style of the version rows: colours by enabled, primary and highlighted.
QtObject {
    readonly property color white: "#ffffff"
    readonly property color lightGrey: Qt.rgba(0.95, 0.95, 0.97, 1)

    function foreground(enabled, primary, highlighted, accent, disabledText) {
        if (enabled)
            return primary && !highlighted ? white : accent
        if (primary)
            return highlighted ? disabledText : white
        return highlighted ? white : disabledText
    }

    // A colour, or "transparent" where the style draws no capsule.
    function background(enabled, primary, highlighted, accent, disabledText) {
        if (!primary)
            return enabled ? lightGrey : "transparent"
        if (enabled)
            return highlighted ? white : accent
        return highlighted ? white : disabledText
    }

    // The pressed look: brightness lowered by 0.25.
    function pressed(value) {
        const c = Qt.darker(value, 1.0) // any colour value, as a color
        if (c.a === 0)
            return c
        return Qt.rgba(Math.max(0, c.r - 0.25), Math.max(0, c.g - 0.25), Math.max(0, c.b - 0.25), c.a)
    }
}
