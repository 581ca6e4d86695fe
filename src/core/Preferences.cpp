// SPDX-License-Identifier: MIT
#include "Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace hm {

namespace {

bool watching = true;

} // namespace

void Preferences::watchOtherProcesses(bool watch) {
    watching = watch;
}

Preferences& Preferences::shared() {
    static Preferences preferences;
    return preferences;
}

Preferences::Preferences() : m_settings(std::make_unique<QSettings>()) {
    for (const QString& key : m_settings->allKeys())
        m_known.insert(key, m_settings->value(key));
    watch();
}

void Preferences::useFileForTest(const QString& path) {
    m_settings = std::make_unique<QSettings>(path, QSettings::NativeFormat);
    m_known.clear();
    for (const QString& key : m_settings->allKeys())
        m_known.insert(key, m_settings->value(key));
    m_watcher.reset();
    watch();
}

// The file and its folder: a write replaces the file (a rename), which ends a watch on the file alone.
void Preferences::watch() {
    if (!QCoreApplication::instance() || !watching)
        return;
    if (!m_watcher) {
        m_watcher = std::make_unique<QFileSystemWatcher>();
        connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, &Preferences::reload);
        connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &Preferences::reload);
    }
    const QFileInfo file(m_settings->fileName());
    QDir().mkpath(file.absolutePath());
    if (!m_watcher->directories().contains(file.absolutePath()))
        m_watcher->addPath(file.absolutePath());
    if (file.exists() && !m_watcher->files().contains(file.absoluteFilePath()))
        m_watcher->addPath(file.absoluteFilePath());
}

QVariant Preferences::value(const QString& key) const {
    return m_settings->value(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    update(key, [&](const QVariant&) { return value; });
}

void Preferences::update(const QString& key, const std::function<QVariant(const QVariant& stored)>& change) {
    {
        // Read, change and write as one step against the other process's updates.
        QLockFile lock(m_settings->fileName() + QStringLiteral(".update.lock"));
        lock.setStaleLockTime(10'000);
        const bool locked = lock.tryLock(10'000);
        m_settings->sync();
        m_settings->setValue(key, change(m_settings->value(key)));
        m_settings->sync();
        if (locked)
            lock.unlock();
    }
    watch();
    reportChanges();
}

void Preferences::remove(const QString& key) {
    m_settings->remove(key);
    m_settings->sync();
    reportChanges();
}

void Preferences::reload() {
    m_settings->sync();
    watch();
    reportChanges();
}

void Preferences::reportChanges() {
    QHash<QString, QVariant> now;
    for (const QString& key : m_settings->allKeys())
        now.insert(key, m_settings->value(key));
    QStringList changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (!m_known.contains(it.key()) || m_known.value(it.key()) != it.value())
            changed.append(it.key());
    for (auto it = m_known.cbegin(); it != m_known.cend(); ++it)
        if (!now.contains(it.key()))
            changed.append(it.key());
    m_known = std::move(now);
    for (const QString& key : changed)
        emit valueChanged(key);
}

} // namespace hm
