/*
 * Ties the Qt-based network pieces together behind one backend object, which
 * createNetworkBackend() hands out. Requests and sockets are made per call, while reachability and
 * the credential store are made on first use and owned here.
 */
#include "platform/network/qt_network_backend.h"

#include "platform/network/keychain_store.h"
#include "platform/network/qt_http_transport.h"
#include "platform/network/qt_web_socket.h"
#include "platform/network/system_network_reachability.h"

#include <QHostAddress>

// Constructor and destructor are defined here because the header only forward-declares the types
// its unique_ptr members must delete.
QtNetworkBackend::QtNetworkBackend() = default;
QtNetworkBackend::~QtNetworkBackend() = default;

QCoro::Task<HttpResponse> QtNetworkBackend::send(HttpRequest request)
{
    return QtHttpTransport::send(std::move(request));
}

WebSocket *QtNetworkBackend::createWebSocket(QObject *parent) { return new QtWebSocket(parent); }

NetworkReachability &QtNetworkBackend::systemReachability()
{
    if (!m_reachability) {
        m_reachability = std::make_unique<SystemNetworkReachability>();
    }
    return *m_reachability;
}

SecureStoreBackend &QtNetworkBackend::credentialStore()
{
    if (!m_credentialStore) {
        m_credentialStore = std::make_unique<KeychainStore>();
    }
    return *m_credentialStore;
}

HostAddressKind QtNetworkBackend::hostAddressKind(const QString &host)
{
    QHostAddress address;
    if (!address.setAddress(host)) {
        return HostAddressKind::notAnAddress;
    }
    return address.isLoopback() ? HostAddressKind::loopback : HostAddressKind::other;
}

NetworkBackend *createNetworkBackend() { return new QtNetworkBackend(); }
