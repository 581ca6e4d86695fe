// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Hearthmark

// A button in AppStoreButtonStyle: a bold caption label on a capsule, coloured by enabled, primary and
// highlighted (the selected row's inverted look).
Button {
    id: control

    property bool primary: true
    property string toolTipText: ""
    property color accent: palette.highlight
    // The disabled-text grey, dark enough for a white label on it to stay readable.
    property color disabledText: "#8a8a8e"

    readonly property color foregroundColor: AppStoreButtonStyle.foreground(enabled, primary, highlighted, accent,
                                                                            disabledText)
    readonly property color backgroundColor: AppStoreButtonStyle.background(enabled, primary, highlighted, accent,
                                                                            disabledText)

    // 4 and 8 around the label, inside a 1-point outer margin.
    topPadding: 5
    bottomPadding: 5
    leftPadding: 9
    rightPadding: 9
    topInset: 1
    bottomInset: 1
    leftInset: 1
    rightInset: 1
    implicitWidth: Math.max(65 + 2, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font.pixelSize: 11
    font.bold: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.text: toolTipText
    ToolTip.delay: 600

    icon.color: foregroundColor
    icon.width: 14
    icon.height: 14
    contentItem: IconLabel {
        spacing: 4
        icon: control.icon
        text: control.text
        font: control.font
        color: control.foregroundColor
    }

    background: Rectangle {
        implicitHeight: 20
        radius: height / 2
        color: control.pressed ? AppStoreButtonStyle.pressed(control.backgroundColor) : control.backgroundColor
        // The keyboard focus: a white gap inside a dark ring, so that it shows on the accent fill (whose colour
        // is the highlight's) and on the white one alike.
        border.width: control.visualFocus ? 1 : 0
        border.color: "white"
        Rectangle {
            objectName: "focusRing"
            visible: control.visualFocus
            anchors.fill: parent
            anchors.margins: -2
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: control.palette.windowText
        }
    }
}
