/*
 * Stores, reads and deletes secrets in the OS credential store, one QtKeychain job per call. Each
 * operation makes its job through the same helper, awaits its finished signal in run(), and only
 * then turns the job's error code into a result or a SecureStoreError.
 */
#include "platform/network/keychain_store.h"

#include <QCoreApplication>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace {
// One keychain service per installed application (brand and variant), like its preferences.
QString serviceName() { return QStringLiteral("app.") + QCoreApplication::applicationName(); }

// A job for the key, deleted once it has finished, never falling back to plain text.
template <typename Job>
Job *newJob(const QString &key)
{
    auto *job = new Job(serviceName());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    // The awaiter for finished is made before start(), so the job cannot finish ahead of it.
    auto done = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(done);
}
} // namespace

QCoro::Task<std::optional<QString>> KeychainStore::read(const QString &key)
{
    auto *job = newJob<QKeychain::ReadPasswordJob>(key);
    // The job deletes itself through the event loop after finished, so its error and text must be
    // read before the coroutine suspends again.
    co_await run(job);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throw SecureStoreError(QStringLiteral("keychain read failed: ") + job->errorString());
    }
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(const QString &key, const QString &value)
{
    auto *job = newJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    co_await run(job);
    if (job->error() != QKeychain::NoError) {
        throw SecureStoreError(QStringLiteral("keychain write failed: ") + job->errorString());
    }
}

QCoro::Task<> KeychainStore::remove(const QString &key)
{
    auto *job = newJob<QKeychain::DeletePasswordJob>(key);
    co_await run(job);
    // Removing a key that has no entry counts as success, so a repeated remove does not throw.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw SecureStoreError(QStringLiteral("keychain delete failed: ") + job->errorString());
    }
}
