// SPDX-License-Identifier: MIT
// Test builds only (HEARTHMARK_TEST_HOOKS): lets an outside test drive the app as a user would. When the
// environment variable HEARTHMARK_TEST_HOOK names a socket path, it listens there for one-line commands:
//   find NAME   -> {"found":..,"visible":..,"enabled":..,"text":..} of the first shown item with that accessible name
//   click NAME  -> a left click at the centre of that item, through the window's input events
//   names       -> the accessible names of everything shown
//   key KEYS    -> the key combination (as "Ctrl+Q") pressed in the first shown window once it is active
//   grab FILE   -> the first shown window's pixels saved as FILE
// and answers each with one line of JSON.
#pragma once

#include <QLocalServer>
#include <QObject>

namespace hm {

class HearthmarkApp;

class TestHook : public QObject {
    Q_OBJECT
public:
    explicit TestHook(HearthmarkApp& app);

private:
    QByteArray answer(const QByteArray& command);
    QLocalServer m_server;
};

} // namespace hm
