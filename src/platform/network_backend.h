#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class NetworkReachability;
class QObject;
class SecureStoreBackend;
class WebSocket;
struct HttpRequest;
struct HttpResponse;

// What an IP address literal a host name is, if any.
enum class HostAddressKind {
    notAnAddress, // a name (or nothing valid)
    loopback,     // 127.0.0.0/8, ::1 and the like
    other,
};

// What reaches outside the process over the network and the session bus: HTTP, WebSockets, the
// system's reachability, and the OS credential store. Qt Network (with its TLS, proxy and
// Kerberos libraries), Qt WebSockets and the keychain library live in a module of their own
// (NetworkModule): the window's first frame needs none of them, and loading them at start delays
// it.
class NetworkBackend {
public:
    virtual ~NetworkBackend() = default;

    // Sends one request that may go out now (HttpClient::send keeps the queue of requests per
    // origin) and returns its answer; see HttpClient::send for what it throws.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // A new, closed WebSocket.
    virtual WebSocket *createWebSocket(QObject *parent) = 0;
    // The operating system's reachability; one for the process, made on the first call.
    virtual NetworkReachability &systemReachability() = 0;
    // The OS credential store (Secret Service); one for the process, made on the first call.
    virtual SecureStoreBackend &credentialStore() = 0;
    // Whether host is an IPv4 or IPv6 address literal, and a loopback one.
    virtual HostAddressKind hostAddressKind(const QString &host) = 0;
};
