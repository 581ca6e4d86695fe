// SPDX-License-Identifier: MIT
#include "TestHook.h"

#include "ui/HearthmarkApp.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace hm {

namespace {

// Answers one-line commands from a local socket by inspecting and driving the running Qt Quick
// windows. The constructor listens when the environment variable gives a path, and passes each
// complete line to answer(), which splits off the verb, acts and returns compact JSON. The verbs
// names, find and click share one walk over the shown items, forEachShownItem(), and know an item
// by its accessible name; key and grab work on the first visible window.
QString accessibleName(QQuickItem* item) {
    QQmlContext* context = qmlContext(item);
    if (!context)
        return {};
    return QQmlProperty(item, QStringLiteral("Accessible.name"), context).read().toString();
}

// Every shown item, windows in order, popups included (they live in the window's overlay).
void forEachShownItem(const std::function<bool(QQuickItem*)>& visit) {
    // Parents are visited before their children. A visitor that returns true ends the whole walk,
    // not just its branch.
    std::function<bool(QQuickItem*)> walk = [&](QQuickItem* item) {
        // Opacity multiplies down the tree, so a fully transparent item hides its children too and
        // the whole branch is skipped.
        if (!item->isVisible() || item->opacity() == 0)
            return false;
        if (visit(item))
            return true;
        for (QQuickItem* child : item->childItems())
            if (walk(child))
                return true;
        return false;
    };
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
            if (walk(quick->contentItem()))
                return;
}

// The name must match exactly. When several items share it, the first in walk order wins; null
// means none is shown.
QQuickItem* findShown(const QString& name) {
    QQuickItem* found = nullptr;
    forEachShownItem([&](QQuickItem* item) {
        if (accessibleName(item) != name)
            return false;
        found = item;
        return true;
    });
    return found;
}

} // namespace

TestHook::TestHook(HearthmarkApp& app) : QObject(&app) {
    const QString path = qEnvironmentVariable("HEARTHMARK_TEST_HOOK");
    if (path.isEmpty())
        return;
    // A socket file left by a run that did not shut down would make listen() fail.
    QLocalServer::removeServer(path);
    // Set before listen(), since the access rights are applied as the socket is created.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path)) {
        qWarning("Test hook: cannot listen at %s", qPrintable(path));
        return;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // One readyRead may bring several commands or part of one; an incomplete line
                // stays buffered until its end arrives.
                while (socket->canReadLine()) {
                    const QByteArray command = socket->readLine().trimmed();
                    socket->write(answer(command) + "\n");
                    // Sent now rather than by the event loop, which the command may just have told
                    // to quit.
                    socket->flush();
                }
            });
        }
    });
}

QByteArray TestHook::answer(const QByteArray& command) {
    // Only the first space separates, so names may contain spaces: "click Sign in" gives the
    // argument "Sign in".
    const int space = command.indexOf(' ');
    const QByteArray verb = space < 0 ? command : command.left(space);
    const QString argument = space < 0 ? QString() : QString::fromUtf8(command.mid(space + 1));
    QJsonObject reply;
    if (verb == "names") {
        QJsonArray names;
        forEachShownItem([&](QQuickItem* item) {
            if (const QString name = accessibleName(item); !name.isEmpty())
                names.append(name);
            return false;
        });
        reply["names"] = names;
    } else if (verb == "find" || verb == "click") {
        QQuickItem* item = findShown(argument);
        reply["found"] = item != nullptr;
        if (item) {
            reply["visible"] = item->isVisible();
            reply["enabled"] = item->isEnabled();
            reply["text"] = item->property("text").toString();
            if (verb == "click" && item->window()) {
                // The click takes window coordinates, so the item's centre is mapped to the scene:
                // an unscaled 100 by 40 item at (20, 10) is clicked at (70, 30).
                const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
                reply["clicked"] = true;
            }
        }
    } else if (verb == "key") {
        // A key sequence ("Ctrl+Q") typed into the first shown window.
        bool typed = false;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) {
                // Shortcuts go to the focused window, as the user's keys do.
                quick->requestActivate();
                // This runs the event loop until the window is active or the wait times out; after
                // a timeout no key is pressed.
                typed = QTest::qWaitForWindowActive(quick);
                // Pressed only: the press fires a shortcut, and a release simulated after a Quit has started
                // reaches a window that is going away.
                const QKeySequence keys(argument);
                // Just the first combination of a sequence is pressed: "Ctrl+K, Ctrl+C" sends
                // Ctrl+K.
                if (typed && !keys.isEmpty())
                    QTest::keyPress(quick, keys[0].key(), keys[0].keyboardModifiers());
                break;
            }
        reply["typed"] = typed;
    } else if (verb == "grab") {
        bool saved = false;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) {
                // The image format follows from the file name's suffix.
                saved = quick->grabWindow().save(argument);
                break;
            }
        reply["saved"] = saved;
    } else {
        reply["error"] = QStringLiteral("unknown command");
    }
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

} // namespace hm
