// SPDX-License-Identifier: MIT
#include "SecureStore.h"

#include "ConnectBeforeStart.h"

#include <qt6keychain/keychain.h>

namespace hm {

namespace {

// Starts the job and waits for it to finish.
QCoro::Task<QKeychain::Error> run(QKeychain::Job& job, const QString& key) {
    // The job is a local object of the calling coroutine, so it must not delete itself when it
    // finishes; its error and text are also read after that.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    // The reference captured by both lambdas stays valid because the caller's frame, which holds
    // the job, is suspended until this task ends.
    co_await connectBeforeStart<void>(
        [&job](auto settle) { QObject::connect(&job, &QKeychain::Job::finished, settle); }, [&job] { job.start(); });
    co_return job.error();
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    QKeychain::ReadPasswordJob job(m_service);
    if (co_await run(job, key) != QKeychain::NoError)
        co_return std::nullopt;
    co_return job.textData();
}

QCoro::Task<bool> KeychainSecureStore::write(QString key, QString value) {
    // An empty value turns the write into a deletion. An entry that was not there counts as
    // success, so clearing the same key twice returns true both times.
    if (value.isEmpty()) {
        QKeychain::DeletePasswordJob job(m_service);
        const QKeychain::Error error = co_await run(job, key);
        co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
    }
    QKeychain::WritePasswordJob job(m_service);
    job.setTextData(value);
    co_return co_await run(job, key) == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecureStore::isReachable() {
    QKeychain::ReadPasswordJob job(m_service);
    // The text read here is dropped; only the error matters. EntryNotFound still proves that the
    // store answered, while any other error counts as unreachable.
    const QKeychain::Error error = co_await run(job, QStringLiteral("azure_refresh_token"));
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    const auto it = items.find(key);
    co_return it == items.end() ? std::nullopt : std::optional(it->second);
}

QCoro::Task<bool> MemorySecureStore::write(QString key, QString value) {
    // Same rule as the keychain store: empty text erases, and erasing a missing key still reports
    // success.
    if (value.isEmpty())
        items.erase(key);
    else
        items[key] = value;
    co_return true;
}

} // namespace hm
