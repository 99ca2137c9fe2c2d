#include "platform/network_module.h"

#include "base/app_exception.h"
#include "platform/http_client.h"
#include "platform/lazy_module.h"
#include "platform/network_reachability.h"
#include "platform/secure_store.h"
#include "platform/web_socket.h"

#include <QMetaObject>
#include <QPointer>

#include <vector>

namespace {

// The backend of a process without the network module: nothing is reached, and every attempt
// says why.
class UnavailableWebSocket : public WebSocket {
public:
    using WebSocket::WebSocket;
    void open(const QUrl &, const HttpHeaders &) override
    {
        // As a socket that cannot connect: the error, then the end, from the event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit errorOccurred();
                emit disconnected();
            },
            Qt::QueuedConnection);
    }
    void close(CloseCode, const QString &) override {}
    void abort() override {}
    qint64 sendTextMessage(const QString &) override { return -1; }
    qint64 sendBinaryMessage(const QByteArray &) override { return -1; }
    State state() const override { return State::unconnected; }
    QString errorString() const override { return NetworkModule::failure(); }
    int closeCode() const override { return closeNormal; }
};

class UnknownReachability : public NetworkReachability {
public:
    QStringList kinds() const override { return {QStringLiteral("other")}; }
};

class UnavailableCredentialStore : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &) override
    {
        throw SecureStoreError(NetworkModule::failure());
        // The co_return is never reached, but it makes the function a coroutine. The exception is
        // therefore kept in the task and thrown where the caller awaits it, not out of the call
        // itself.
        co_return std::nullopt;
    }
    QCoro::Task<> write(const QString &, const QString &) override
    {
        throw SecureStoreError(NetworkModule::failure());
        co_return;
    }
    QCoro::Task<> remove(const QString &) override
    {
        throw SecureStoreError(NetworkModule::failure());
        co_return;
    }
};

class UnavailableBackend : public NetworkBackend {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override
    {
        throw AppException(NetworkModule::failure());
        co_return HttpResponse{};
    }
    WebSocket *createWebSocket(QObject *parent) override { return new UnavailableWebSocket(parent); }
    NetworkReachability &systemReachability() override { return m_reachability; }
    SecureStoreBackend &credentialStore() override { return m_store; }
    HostAddressKind hostAddressKind(const QString &) override { return HostAddressKind::notAnAddress; }

private:
    UnknownReachability m_reachability;
    UnavailableCredentialStore m_store;
};

LazyModule<NetworkBackend> &module()
{
    // Allocated once and never deleted, so the backend is not torn down among the static objects
    // at exit.
    static auto *m = new LazyModule<NetworkBackend>(QStringLiteral("通信モジュールがありません"),
                                                    [] { return new UnavailableBackend(); });
    return *m;
}

struct LoadedFollower {
    QPointer<QObject> context;
    std::function<void()> then;
};

std::vector<LoadedFollower> &loadedFollowers()
{
    static std::vector<LoadedFollower> followers;
    return followers;
}

void tellLoadedFollowers()
{
    std::vector<LoadedFollower> followers;
    // The list is emptied before anything is posted, so a second call finds nothing and no
    // follower is told twice.
    followers.swap(loadedFollowers());
    for (LoadedFollower &follower : followers) {
        // A context already destroyed is skipped; one destroyed after the posting takes its queued
        // call with it.
        if (follower.context) {
            QMetaObject::invokeMethod(follower.context, std::move(follower.then), Qt::QueuedConnection);
        }
    }
}
} // namespace

namespace NetworkModule {
void setFactory(Factory factory, Preload preload) { module().setFactory(std::move(factory), std::move(preload)); }

NetworkBackend &backend()
{
    // Has to be read before the next line, which itself makes the backend and would turn the
    // answer to true.
    const bool wasLoaded = module().isLoaded();
    NetworkBackend &made = module().backend();
    if (!wasLoaded) {
        tellLoadedFollowers();
    }
    return made;
}

QCoro::Task<NetworkBackend *> load()
{
    const bool wasLoaded = module().isLoaded();
    NetworkBackend *made = co_await module().load();
    // Two load() calls can wait at the same time, both having seen false. The first to resume
    // tells the followers and the second finds the list empty, which does no harm.
    if (!wasLoaded) {
        tellLoadedFollowers();
    }
    co_return made;
}

bool isLoaded() { return module().isLoaded(); }

void whenLoaded(QObject *context, std::function<void()> then)
{
    // The callback is queued even when the backend is already there, so it never runs inside this
    // call and callers see the same order in both cases.
    if (module().isLoaded()) {
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    loadedFollowers().push_back({context, std::move(then)});
}

QString failure() { return module().failure(); }

Factory moduleFactory(const QString &modulePath)
{
    // The name is looked up as a string in the module, so it must match the extern "C" function
    // there exactly; a rename on one side shows only at run time.
    return LazyModule<NetworkBackend>::moduleFactory(modulePath, "createNetworkBackend",
                                                     QStringLiteral("通信モジュールを読み込めませんでした: "));
}

Preload modulePreload(const QString &modulePath) { return LazyModule<NetworkBackend>::modulePreload(modulePath); }

void resetForTests() { module().resetForTests(); }
} // namespace NetworkModule
