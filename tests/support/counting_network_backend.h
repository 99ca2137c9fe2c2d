#pragma once

#include "platform/http_client.h"
#include "platform/network_backend.h"
#include "platform/web_socket.h"

#include <QList>
#include <QPointer>

#include <algorithm>
#include <memory>

// The process's network backend with a count of what it has under way: the HTTP requests sent and
// not answered yet (from the moment one goes out until its answer or its failure is back) and
// the WebSockets still opening. A check that waits for what a press started (the action walk)
// waits for that count to come back down, rather than for a time.
class CountingNetworkBackend : public NetworkBackend {
public:
    explicit CountingNetworkBackend(NetworkBackend *inner) : m_inner(inner) {}

    // Requests sent through any counting backend and not answered yet, and its sockets opening.
    static int inFlight()
    {
        sockets().removeIf([](const QPointer<WebSocket> &s) { return s.isNull(); });
        return s_inFlight + static_cast<int>(std::count_if(sockets().cbegin(), sockets().cend(), [](const auto &s) {
                   return s->state() == WebSocket::State::connecting;
               }));
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        ++s_inFlight;
        // Counted down however the request ends, an exception included.
        const std::shared_ptr<void> done(nullptr, [](void *) { --s_inFlight; });
        co_return co_await m_inner->send(std::move(request));
    }
    WebSocket *createWebSocket(QObject *parent) override
    {
        WebSocket *socket = m_inner->createWebSocket(parent);
        sockets().append(socket);
        return socket;
    }
    NetworkReachability &systemReachability() override { return m_inner->systemReachability(); }
    SecureStoreBackend &credentialStore() override { return m_inner->credentialStore(); }
    HostAddressKind hostAddressKind(const QString &host) override { return m_inner->hostAddressKind(host); }

private:
    static QList<QPointer<WebSocket>> &sockets()
    {
        static QList<QPointer<WebSocket>> made;
        return made;
    }
    static inline int s_inFlight = 0;
    std::unique_ptr<NetworkBackend> m_inner;
};
