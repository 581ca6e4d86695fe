// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// A dialog's button row whose buttons show the focus ring.
DialogButtonBox {
    delegate: Button {
        Accessible.role: Accessible.Button
        Accessible.name: text
        FocusRing {}
    }
}
