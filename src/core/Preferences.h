// SPDX-License-Identifier: MIT
// The user's preferences store (QSettings: UserDefaults on macOS). Every write goes through here, so that a value
// stored under a key by any part of the launcher reaches everyone who shows it. The app and the command line share
// the store, possibly at the same time: a write re-reads what is stored and changes only its own key (an update
// computes the new value from the stored one, under a lock both processes take), and a change another process
// makes is noticed (the file is watched, and reload() reads it again) and reported like one of ours; the command
// line, which runs one command, watches nothing.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSettings>
#include <QVariant>

#include <functional>
#include <memory>

namespace hm {

class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& shared();

    // The value as last read from the store.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    // Reads the value stored under the key now (another process may have changed it), stores what `change` makes
    // of it. Two updates, in this process or another, never interleave.
    void update(const QString& key, const std::function<QVariant(const QVariant& stored)>& change);
    void remove(const QString& key);
    // Reads the store again; each key whose value differs from the one last read is reported.
    void reload();
    QString fileName() const { return m_settings->fileName(); }
    // Tests: the store is this file from now on.
    void useFileForTest(const QString& path);
    // Whether the store is watched for other processes' changes (it is unless this says otherwise before the
    // first shared()): a program that runs one command and ends reads the store as it is, and spares its end the
    // few milliseconds that closing a watch waits for the kernel.
    static void watchOtherProcesses(bool watch);

signals:
    void valueChanged(const QString& key);

private:
    Preferences();
    void watch();
    void reportChanges();

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QHash<QString, QVariant> m_known; // every key's value as last reported
};

} // namespace hm
