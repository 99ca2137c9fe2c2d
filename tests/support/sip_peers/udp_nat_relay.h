#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class QUdpSocket;

namespace SipPeers {

// A router's address translation for UDP on 127.0.0.1, between the agent and a server: the agent
// sends to the relay's inner port, and the relay sends it on to the server from its outer socket
// (a port of its own, the router's public one); whatever comes to the outer socket, from the
// server or anyone, goes back to where the agent last sent from, as a full-cone router does.
// switchOuterPort() closes the outer socket and opens another on a new port, as a router does when
// its mapping expired or its public address changed: what is sent to the old port is lost, and
// the agent's next datagram leaves from the new one. Every datagram that passes is kept.
class UdpNatRelay : public QObject {
public:
    struct Datagram {
        QByteArray data;
        int outerPort = 0;
        bool fromAgent = false;
    };

    UdpNatRelay();
    ~UdpNatRelay() override;

    // Relays to the server on 127.0.0.1 at that port; false when it cannot bind.
    bool start(int serverPort);
    // Where the agent sends (the account's server port).
    int port() const;
    // The outer socket's port, which the server sees the agent come from.
    int outerPort() const { return m_outerPort; }
    void switchOuterPort();

    const QList<Datagram> &datagrams() const { return m_datagrams; }
    // The datagrams of one way, through that outer port when one is given.
    QList<QByteArray> passed(bool fromAgent, int outerPort = 0) const;

private:
    bool openOuter();
    void readInner();
    void readOuter();

    std::unique_ptr<QUdpSocket> m_inner;
    std::unique_ptr<QUdpSocket> m_outer;
    int m_serverPort = 0;
    int m_outerPort = 0;
    quint16 m_agentPort = 0;
    QList<Datagram> m_datagrams;
};

} // namespace SipPeers
