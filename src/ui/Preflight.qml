// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hearthmark

// The start view: the outcome of start-up, then the version list, the sign-in or the credential refresh,
// chosen from AppState alone on every change.
Item {
    id: preflight

    required property AppState appState

    // The stored token is known once the secure store has answered (until then the choice would flicker).
    readonly property bool tokenKnown: appState.refreshTokenRestored === undefined || appState.refreshTokenRestored
    readonly property string content: {
        if (appState.initializationState === AppState.InitState.Failure)
            return "failure"
        if (appState.initializationState !== AppState.InitState.Success || !tokenKnown)
            return "loading"
        if (appState.hasCredentials)
            return "versions"
        return appState.hasRefreshToken ? "refresh" : "signIn"
    }

    Loader {
        id: loader
        objectName: "startContent"
        anchors.fill: parent
        focus: true
        sourceComponent: {
            switch (preflight.content) {
            case "failure": return failureView
            case "versions": return versionList
            case "refresh": return refreshView
            case "signIn": return authView
            }
            return loadingView
        }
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
            Button {
                id: continueLink
                objectName: "continueLink"
                visible: preflight.appState.preflightUrl !== ""
                text: "Continue..."
                flat: true
                focus: true
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.description: preflight.appState.preflightUrl
                contentItem: Label {
                    text: continueLink.text
                    color: continueLink.palette.link
                    font.underline: true
                    horizontalAlignment: Text.AlignHCenter
                }
                onClicked: Qt.openUrlExternally(preflight.appState.preflightUrl)
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: versionList
        VersionListView {
            appState: preflight.appState
            selectedVersionId: ""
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
