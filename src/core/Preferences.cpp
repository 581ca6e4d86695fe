// SPDX-License-Identifier: MIT
#include "Preferences.h"

namespace hm {

Preferences& Preferences::shared() {
    static Preferences preferences;
    return preferences;
}

QVariant Preferences::value(const QString& key) const {
    return m_settings.value(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    m_settings.setValue(key, value);
    m_settings.sync();
    emit valueChanged(key);
}

void Preferences::remove(const QString& key) {
    m_settings.remove(key);
    m_settings.sync();
    emit valueChanged(key);
}

} // namespace hm
