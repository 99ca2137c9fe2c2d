/*
 * Passes UDP datagrams between two loopback sockets and records each one with its direction and
 * the outer port in use. The agent's datagrams enter at the inner socket and leave from the outer
 * one, and replies take the way back to the port the agent last used. start() must succeed before
 * traffic can flow, and the event loop has to run, since readyRead drives both directions.
 */
#include "sip_peers/udp_nat_relay.h"

#include <QHostAddress>
#include <QUdpSocket>

namespace SipPeers {

UdpNatRelay::UdpNatRelay() = default;

UdpNatRelay::~UdpNatRelay() = default;

bool UdpNatRelay::start(int serverPort)
{
    m_serverPort = serverPort;
    m_inner = std::make_unique<QUdpSocket>();
    if (!m_inner->bind(QHostAddress::LocalHost, 0)) {
        return false;
    }
    connect(m_inner.get(), &QUdpSocket::readyRead, this, [this] { readInner(); });
    return openOuter();
}

int UdpNatRelay::port() const { return m_inner ? m_inner->localPort() : 0; }

// The new socket replaces the member only once it is bound, and m_outerPort follows it, so later
// records carry the new port.
bool UdpNatRelay::openOuter()
{
    auto outer = std::make_unique<QUdpSocket>();
    if (!outer->bind(QHostAddress::LocalHost, 0)) {
        return false;
    }
    connect(outer.get(), &QUdpSocket::readyRead, this, [this] { readOuter(); });
    m_outer = std::move(outer);
    m_outerPort = m_outer->localPort();
    return true;
}

// m_agentPort is kept, so a datagram sent to the new port reaches the agent even before the agent
// has sent anything through it.
void UdpNatRelay::switchOuterPort()
{
    // The new port is taken while the old one is still bound: it cannot be the same.
    auto previous = std::move(m_outer);
    openOuter();
    previous.reset();
}

void UdpNatRelay::readInner()
{
    // Reads until the queue is empty, because readyRead is not repeated for datagrams left
    // waiting.
    while (m_inner->hasPendingDatagrams()) {
        QByteArray data(static_cast<int>(m_inner->pendingDatagramSize()), 0);
        QHostAddress from;
        quint16 fromPort = 0;
        m_inner->readDatagram(data.data(), data.size(), &from, &fromPort);
        m_agentPort = fromPort;
        m_datagrams.append({data, m_outerPort, true});
        m_outer->writeDatagram(data, QHostAddress::LocalHost, static_cast<quint16>(m_serverPort));
    }
}

void UdpNatRelay::readOuter()
{
    while (m_outer->hasPendingDatagrams()) {
        QByteArray data(static_cast<int>(m_outer->pendingDatagramSize()), 0);
        m_outer->readDatagram(data.data(), data.size());
        m_datagrams.append({data, m_outerPort, false});
        // Until the agent has sent something its port is 0 and there is nowhere to deliver. Such a
        // datagram is recorded but goes no further.
        if (m_agentPort) {
            m_inner->writeDatagram(data, QHostAddress::LocalHost, m_agentPort);
        }
    }
}

// Port 0 means every outer port, as a bound socket never has it. After a switch from 40001 to
// 40002, passed(true, 40002) gives only what the agent sent since the switch.
QList<QByteArray> UdpNatRelay::passed(bool fromAgent, int outerPort) const
{
    QList<QByteArray> out;
    for (const Datagram &d : m_datagrams) {
        if (d.fromAgent == fromAgent && (outerPort == 0 || d.outerPort == outerPort)) {
            out.append(d.data);
        }
    }
    return out;
}

} // namespace SipPeers
