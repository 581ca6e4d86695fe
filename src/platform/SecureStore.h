// SPDX-License-Identifier: MIT
// The platform's secret store for credentials: the Keychain on macOS, the Secret Service (libsecret) on Linux.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace hm {

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The stored text, or nothing when there is none. Failures of the store count as nothing stored.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores the text; an empty text removes the item.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
};

// QtKeychain over the platform's store; never its plain-text fallback.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Hearthmark"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    // Whether the platform's store answers at all (on Linux: a Secret Service on the session bus).
    QCoro::Task<bool> isReachable();

private:
    QString m_service;
};

// Keeps secrets in memory only, for the run: the tests' store, and the command line's when no secure store is
// reachable.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    std::map<QString, QString> items;
};

} // namespace hm
