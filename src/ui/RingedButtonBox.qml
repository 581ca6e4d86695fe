// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// A dialog's button row whose buttons show the focus ring, and where Return (or Enter) presses the default
// button: `defaultButton` when one is named, else the accepting one (OK), which looks so.
DialogButtonBox {
    id: box

    property Item defaultButton: null

    delegate: Button {
        highlighted: box.defaultButton === null && DialogButtonBox.buttonRole === DialogButtonBox.AcceptRole
        Accessible.role: Accessible.Button
        Accessible.name: text
        FocusRing {}
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: box.visible
        onActivated: box.defaultButton !== null ? box.defaultButton.clicked() : box.accepted()
    }
}
