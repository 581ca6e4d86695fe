// SPDX-License-Identifier: MIT
// The user's preferences store (QSettings: UserDefaults on macOS). Every write goes through here, so that a value
// stored under a key by any part of the launcher reaches everyone who shows it.
#pragma once

#include <QObject>
#include <QSettings>
#include <QVariant>

namespace hm {

class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& shared();

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

signals:
    void valueChanged(const QString& key);

private:
    Preferences() = default;
    QSettings m_settings;
};

} // namespace hm
