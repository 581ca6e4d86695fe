// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// A modal dialog shown while a flag of the state is true: opened and closed from `shown` (a binding on visible
// would break when the dialog closes itself), centred, with OK; Escape or OK emits `dismissed` for the owner to
// clear its flag.
Dialog {
    id: dialog

    property bool shown: false
    signal dismissed()

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    modal: true
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
    anchors.centerIn: Overlay.overlay
    width: Math.min(380, Overlay.overlay ? Overlay.overlay.width - 40 : 380)
    footer: RingedButtonBox {
        standardButtons: Dialog.Ok
    }
    closePolicy: Popup.CloseOnEscape
    focus: true
    onClosed: dismissed()
}
