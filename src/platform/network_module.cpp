#include "platform/network_module.h"

#include "base/app_exception.h"
#include "platform/http_client.h"
#include "platform/lazy_module.h"
#include "platform/network_reachability.h"
#include "platform/secure_store.h"
#include "platform/web_socket.h"

#include <QMetaObject>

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
    static auto *m = new LazyModule<NetworkBackend>(QStringLiteral("通信モジュールがありません"),
                                                    [] { return new UnavailableBackend(); });
    return *m;
}
} // namespace

namespace NetworkModule {
void setFactory(Factory factory, Preload preload) { module().setFactory(std::move(factory), std::move(preload)); }

NetworkBackend &backend() { return module().backend(); }

QCoro::Task<NetworkBackend *> load() { return module().load(); }

bool isLoaded() { return module().isLoaded(); }

QString failure() { return module().failure(); }

Factory moduleFactory(const QString &modulePath)
{
    return LazyModule<NetworkBackend>::moduleFactory(modulePath, "createNetworkBackend",
                                                     QStringLiteral("通信モジュールを読み込めませんでした: "));
}

Preload modulePreload(const QString &modulePath) { return LazyModule<NetworkBackend>::modulePreload(modulePath); }

void resetForTests() { module().resetForTests(); }
} // namespace NetworkModule
