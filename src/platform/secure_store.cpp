#include "platform/secure_store.h"

#include "platform/network_module.h"

#include <QDebug>

namespace {

// The OS credential store of the network backend, which is loaded with the store's first call.
class ModuleCredentialStore : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        NetworkBackend *network = co_await NetworkModule::load();
        co_return co_await network->credentialStore().read(key);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        NetworkBackend *network = co_await NetworkModule::load();
        co_await network->credentialStore().write(key, value);
    }
    QCoro::Task<> remove(const QString &key) override
    {
        NetworkBackend *network = co_await NetworkModule::load();
        co_await network->credentialStore().remove(key);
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
        slot = std::make_unique<ModuleCredentialStore>();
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
    try {
        co_await removeDurably(key);
    } catch (const SecureStoreError &) {
        // Whatever the OS store still holds, this run must not see the secret again.
        m_sessionOnly[key] = std::nullopt;
    }
}

QCoro::Task<> SecureStore::removeDurably(QString key)
{
    co_await whileHeld();
    try {
        co_await activeBackend().remove(key);
        m_sessionOnly.erase(key);
    } catch (const SecureStoreError &e) {
        reportFailure(e);
        throw;
    }
}
