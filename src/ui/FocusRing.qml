// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// A clear ring around its parent control while the control has keyboard focus (reached with Tab or the
// arrows), at every window size; the style's own hint is too faint to find.
Rectangle {
    // Any control: its style's type is not always the base type, so it is read by its properties.
    readonly property Item control: parent

    objectName: "focusRing"

    anchors.fill: parent
    anchors.margins: -3
    z: 1
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: control && control.palette ? control.palette.highlight : "#2a82da"
    // A text field has no visualFocus: it shows the ring whenever it has the keyboard.
    visible: control !== null && control.enabled
             && (control.visualFocus !== undefined ? control.visualFocus === true : control.activeFocus === true)
}
