#include "platform/secure_store.h"

#include <QCoreApplication>
#include <QDebug>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace {

// One keychain service per installed application (brand and variant), like its preferences.
QString serviceName() { return QStringLiteral("app.") + QCoreApplication::applicationName(); }

// The OS credential store through QtKeychain (Secret Service on Linux). The insecure
// plain-text fallback of the library stays off.
class KeychainBackend : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        auto *job = new QKeychain::ReadPasswordJob(serviceName());
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        auto done = qCoro(job, &QKeychain::Job::finished);
        job->start();
        co_await std::move(done);
        if (job->error() == QKeychain::EntryNotFound) {
            co_return std::nullopt;
        }
        if (job->error() != QKeychain::NoError) {
            throw SecureStoreError(QStringLiteral("keychain read failed: ") + job->errorString());
        }
        co_return job->textData();
    }

    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        auto *job = new QKeychain::WritePasswordJob(serviceName());
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(value);
        auto done = qCoro(job, &QKeychain::Job::finished);
        job->start();
        co_await std::move(done);
        if (job->error() != QKeychain::NoError) {
            throw SecureStoreError(QStringLiteral("keychain write failed: ") + job->errorString());
        }
    }

    QCoro::Task<> remove(const QString &key) override
    {
        auto *job = new QKeychain::DeletePasswordJob(serviceName());
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        auto done = qCoro(job, &QKeychain::Job::finished);
        job->start();
        co_await std::move(done);
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
            throw SecureStoreError(QStringLiteral("keychain delete failed: ") + job->errorString());
        }
    }
};

std::unique_ptr<SecureStoreBackend> &backendSlot()
{
    static std::unique_ptr<SecureStoreBackend> slot;
    return slot;
}

SecureStoreBackend &activeBackend()
{
    auto &slot = backendSlot();
    if (!slot) {
        slot = std::make_unique<KeychainBackend>();
    }
    return *slot;
}

} // namespace

QCoro::Task<std::optional<QString>> MemorySecureStoreBackend::read(const QString &key)
{
    if (m_failing) {
        throw SecureStoreError(QStringLiteral("memory store failing"));
    }
    if (m_failingReads > 0) {
        --m_failingReads;
        throw SecureStoreError(QStringLiteral("memory store read failing"));
    }
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        co_return std::nullopt;
    }
    // A copy: QCoro's return_value moves from a non-const lvalue of another type.
    co_return std::optional<QString>(it->second);
}

QCoro::Task<> MemorySecureStoreBackend::write(const QString &key, const QString &value)
{
    if (m_failing) {
        throw SecureStoreError(QStringLiteral("memory store failing"));
    }
    m_values[key] = value;
    co_return;
}

QCoro::Task<> MemorySecureStoreBackend::remove(const QString &key)
{
    if (m_failing) {
        throw SecureStoreError(QStringLiteral("memory store failing"));
    }
    m_values.erase(key);
    co_return;
}

SecureStore &SecureStore::instance()
{
    static SecureStore *store = new SecureStore();
    return *store;
}

SecureStoreBackend *SecureStore::setBackend(std::unique_ptr<SecureStoreBackend> backend)
{
    backendSlot() = std::move(backend);
    return backendSlot().get();
}

SecureStoreBackend *SecureStore::backend() { return &activeBackend(); }

QString SecureStore::failureMessage()
{
    return QStringLiteral(
        "OS の資格情報ストアを利用できません。パスワードなどはこの起動中だけ保持され、再起動後は再入力が必要です。");
}

void SecureStore::resetForTests()
{
    m_sessionOnly.clear();
    m_failed = false;
    m_opened.reset();
}

void SecureStore::holdUntil(std::shared_ptr<OneShotEvent> opened) { m_opened = std::move(opened); }

QCoro::Task<> SecureStore::whileHeld()
{
    // Held for the wait: a new hold may replace it meanwhile.
    if (const std::shared_ptr<OneShotEvent> opened = m_opened) {
        co_await *opened;
    }
}

void SecureStore::reportFailure(const SecureStoreError &error)
{
    qWarning().noquote() << "SecureStore:" << error.message();
    const bool first = !m_failed;
    m_failed = true;
    if (first) {
        emit failed(failureMessage());
    }
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key)
{
    auto session = m_sessionOnly.find(key);
    if (session != m_sessionOnly.end()) {
        // A copy: QCoro's return_value would move the held secret out of the map.
        co_return std::optional<QString>(session->second);
    }
    co_await whileHeld();
    try {
        co_return co_await activeBackend().read(key);
    } catch (const SecureStoreError &e) {
        reportFailure(e);
        throw;
    }
}

QCoro::Task<> SecureStore::write(QString key, QString value)
{
    co_await whileHeld();
    try {
        co_await activeBackend().write(key, value);
        m_sessionOnly.erase(key);
    } catch (const SecureStoreError &e) {
        if (value.isEmpty()) {
            // Nothing to keep: an earlier value held for this run is stale now, and an empty one
            // must not stand in for whatever the OS store holds.
            m_sessionOnly.erase(key);
        } else {
            m_sessionOnly[key] = value;
        }
        reportFailure(e);
    }
}

QCoro::Task<> SecureStore::writeDurably(QString key, QString value)
{
    co_await whileHeld();
    try {
        co_await activeBackend().write(key, value);
        m_sessionOnly.erase(key);
    } catch (const SecureStoreError &e) {
        reportFailure(e);
        throw;
    }
}

QCoro::Task<> SecureStore::remove(QString key)
{
    co_await whileHeld();
    try {
        co_await activeBackend().remove(key);
        m_sessionOnly.erase(key);
    } catch (const SecureStoreError &e) {
        // Whatever the OS store still holds, this run must not see the secret again.
        m_sessionOnly[key] = std::nullopt;
        reportFailure(e);
    }
}
