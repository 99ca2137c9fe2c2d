#pragma once

#include "platform/http_client.h"
#include "platform/network_backend.h"
#include "platform/network_reachability.h"
#include "platform/secure_store.h"

// A reachability source a test drives: report() sets the kinds and tells the listeners.
class FakeNetworkReachability : public NetworkReachability {
public:
    QStringList kinds() const override { return m_kinds; }
    void report(const QStringList &kinds)
    {
        m_kinds = kinds;
        emit changed(kinds);
    }
    void fail(const QString &error) { emit failed(error); }

private:
    QStringList m_kinds{QStringLiteral("wifi")};
};

// A network backend that reaches nothing: requests answer empty, its reachability is a fake the
// test reports through and its credential store lives in memory. For tests of how the network
// module is loaded and followed.
class FakeNetworkBackend : public NetworkBackend {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override { co_return HttpResponse{}; }
    WebSocket *createWebSocket(QObject *) override { return nullptr; }
    NetworkReachability &systemReachability() override { return reachability; }
    SecureStoreBackend &credentialStore() override { return store; }
    HostAddressKind hostAddressKind(const QString &) override { return HostAddressKind::notAnAddress; }

    FakeNetworkReachability reachability;
    MemorySecureStoreBackend store;
};
