// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The start view: the outcome of start-up, then the version list, the sign-in or the credential refresh,
// chosen from AppState alone on every change. A focus scope, so the keyboard reaches the chosen view's controls.
FocusScope {
    id: preflight

    required property AppState appState

    // The views the start view chooses from.
    enum Content { Loading, Failure, Versions, Refresh, SignIn, Service }

    // The stored token is known once the secure store has answered (until then the choice would flicker).
    readonly property bool tokenKnown: appState.refreshTokenRestored === undefined || appState.refreshTokenRestored
    readonly property int content: {
        if (appState.serviceNeeded)
            return Preflight.Content.Service
        if (appState.initializationState === States.Init.Failure)
            return Preflight.Content.Failure
        if (appState.initializationState !== States.Init.Success || !tokenKnown)
            return Preflight.Content.Loading
        if (appState.hasCredentials)
            return Preflight.Content.Versions
        return appState.hasRefreshToken ? Preflight.Content.Refresh : Preflight.Content.SignIn
    }

    // Offline, above the list, the sign-in or the refresh: the line that says so, what happened, and Try Again
    // to go back online.
    Pane {
        id: offlineBar
        objectName: "offlineBar"
        visible: preflight.appState.offline && preflight.content !== Preflight.Content.Failure
                 && preflight.content !== Preflight.Content.Loading
        padding: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? implicitHeight : 0
        Accessible.role: Accessible.Grouping
        Accessible.name: "Offline"
        RowLayout {
            anchors.fill: parent
            spacing: 8
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: "offlineMessage"
                    text: preflight.appState.offlineMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.description: preflight.appState.startupCause
                }
                Label {
                    objectName: "offlineCause"
                    visible: text !== ""
                    text: preflight.appState.startupCause
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    opacity: 0.8
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Button {
                objectName: "offlineTryAgainButton"
                text: "Try Again"
                enabled: preflight.appState.canRetry
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: "Reach the launcher service again"
                onClicked: preflight.appState.tryAgain()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }

    Loader {
        id: loader
        objectName: "startContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: offlineBar.bottom
        focus: true
        sourceComponent: [loadingView, failureView, versionList, refreshView, authView, serviceView][preflight.content]
    }

    Component {
        id: loadingView
        ColumnLayout {
            Item { Layout.fillHeight: true }
            Label {
                objectName: "loadingText"
                text: "Loading..."
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BusyIndicator {
                running: true
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Animation
                Accessible.name: "Loading"
            }
            // What start-up waits for, when the service asked it to wait.
            Label {
                objectName: "startupNote"
                visible: text !== ""
                text: preflight.appState.startupNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: failureView
        ColumnLayout {
            Item { Layout.fillHeight: true }
            Label {
                objectName: "preflightMessage"
                text: preflight.appState.preflightMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Why the version list could not be read: the address and the reason.
            Label {
                objectName: "startupCause"
                visible: text !== ""
                text: preflight.appState.startupCause
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0.8
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                id: continueLink
                objectName: "continueLink"
                visible: preflight.appState.preflightLink !== ""
                text: "Continue..."
                flat: true
                focus: preflight.appState.preflightLink !== ""
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.description: preflight.appState.preflightLink
                contentItem: Label {
                    text: continueLink.text
                    color: continueLink.palette.link
                    font.underline: true
                    horizontalAlignment: Text.AlignHCenter
                }
                onClicked: if (preflight.appState.preflightLink !== "") Qt.openUrlExternally(preflight.appState.preflightLink)
                FocusRing {}
            }
            Button {
                objectName: "tryAgainButton"
                visible: preflight.appState.canRetry
                text: "Try Again"
                highlighted: true
                focus: preflight.appState.canRetry
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: "Start the launcher again"
                onClicked: preflight.appState.tryAgain()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                FocusRing {}
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: versionList
        ColumnLayout {
            spacing: 0
            VersionListView {
                appState: preflight.appState
                selectedVersionId: ""
                focus: true
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    Component {
        id: serviceView
        ServiceAddressView {
            appState: preflight.appState
            focus: true
        }
    }

    Component {
        id: authView
        AuthView {
            appState: preflight.appState
            focus: true
        }
    }

    Component {
        id: refreshView
        RefreshAuthView {
            appState: preflight.appState
            focus: true
        }
    }
}
