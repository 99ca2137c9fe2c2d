#pragma once

#include "platform/network_backend.h"

#include <memory>

class KeychainStore;
class SystemNetworkReachability;

// The network backend of Qt Network, Qt WebSockets and QtKeychain. The application gets it from
// this folder's shared module (NetworkModule::moduleFactory); a test links the folder's library
// and sets a factory that makes it in the process.
class QtNetworkBackend : public NetworkBackend {
public:
    QtNetworkBackend();
    ~QtNetworkBackend() override;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    WebSocket *createWebSocket(QObject *parent) override;
    NetworkReachability &systemReachability() override;
    SecureStoreBackend &credentialStore() override;
    HostAddressKind hostAddressKind(const QString &host) override;

private:
    std::unique_ptr<SystemNetworkReachability> m_reachability;
    std::unique_ptr<KeychainStore> m_credentialStore;
};

// The module's entry: a new backend, which the caller keeps for the process.
extern "C" NetworkBackend *createNetworkBackend();
