// SPDX-License-Identifier: MIT
// A lock file in QLockFile's form (its owner's process id, program, host, machine and boot, one a line, and the
// file's own locks), made without QLockFile's sync to disk: a launch takes it on its way to the game, where
// waiting for the filesystem's journal (behind whatever else the machine writes) only delays the start. Every
// other reader and holder of the file (another launch, an older launcher, QLockFile itself) sees a lock as
// QLockFile makes it.
#pragma once

#include <QString>

#include <memory>

namespace hm {

class LaunchLock {
public:
    enum class Outcome {
        taken,
        held,  // the file is there (held by another, or stale: QLockFile tells)
        denied // the folder refuses the file
    };
    // Creates the lock file at `path` unless one is there.
    static std::unique_ptr<LaunchLock> tryCreate(const QString& path, Outcome* outcome);
    // What QLockFile writes into its file for this process.
    static QByteArray contents();
    // Removes the file.
    ~LaunchLock();
    LaunchLock(const LaunchLock&) = delete;
    LaunchLock& operator=(const LaunchLock&) = delete;

private:
    LaunchLock(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    QString m_path;
    int m_fd;
};

} // namespace hm
