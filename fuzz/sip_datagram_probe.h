#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

// Sends single UDP datagrams to a SIP stack on 127.0.0.1 and makes sure each was taken: after
// each one an OPTIONS follows on the same path, and the stack's answer to it shows that what came
// before was read (datagrams from one socket are read in order) and that the stack still runs.
// Used by the SIP datagram fuzz target (an agent inside the fuzzer) and by the regression test
// (the agent in its own process).
class SipDatagramProbe {
public:
    // pump: runs while waiting for an answer (the event loop of an agent inside this process).
    explicit SipDatagramProbe(int stackPort, std::function<void()> pump = {});
    ~SipDatagramProbe();
    SipDatagramProbe(const SipDatagramProbe &) = delete;
    SipDatagramProbe &operator=(const SipDatagramProbe &) = delete;

    // Sends the datagram (one too big for UDP is cut to the biggest that fits), then the OPTIONS;
    // whether the stack answered it within timeoutMs. Every other answer is read and dropped.
    bool sendAndProbe(const QByteArray &datagram, int timeoutMs = 5000);
    // Only the OPTIONS.
    bool probe(int timeoutMs = 5000);

    // The largest payload of a UDP datagram over IPv4.
    static constexpr int maxUdpPayload = 65507;

    // The local UDP ports of the sockets of a process (its pid), from the kernel's tables.
    static QList<int> udpPortsOf(qint64 pid);
    // The ports a process (its pid) listens on for TCP connections.
    static QList<int> tcpListeningPortsOf(qint64 pid);
    // The SIP port of the stack in that process: the one of its UDP ports that answers an
    // OPTIONS; 0 when none does.
    static int findStackPort(qint64 pid, const std::function<void()> &pump = {});

private:
    void send(const QByteArray &datagram);

    int m_socket = -1;
    int m_stackPort = 0;
    int m_localPort = 0;
    quint64 m_probes = 0;
    std::function<void()> m_pump;
};
