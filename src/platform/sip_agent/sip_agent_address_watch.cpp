/*
 * Tells the owner through a callback when the source address the kernel would use for outside
 * traffic changes, in IPv4 or IPv6. Starting to watch stores the current addresses as a baseline
 * and hooks a netlink socket into the given main loop. When that socket becomes readable, its
 * queue is drained, the addresses are looked up anew and compared with the baseline, and the
 * difference becomes a short sequence of reachable flags. The main loop must outlive the watching,
 * because stopping removes the source from it.
 */
#include "platform/sip_agent/sip_agent_address_watch.h"

#include <belle-sip/belle-sip.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// The source address the kernel picks towards an outside address (documentation ranges: the
// route to them is the default route; connecting a datagram socket sends nothing). Empty when
// there is no route or only loopback.
QString sourceAddressTowards(int family)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_storage to{};
    socklen_t toLen = 0;
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(5060);
        inet_pton(AF_INET, "192.0.2.1", &a->sin_addr);
        toLen = sizeof(sockaddr_in);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(5060);
        inet_pton(AF_INET6, "2001:db8::1", &a->sin6_addr);
        toLen = sizeof(sockaddr_in6);
    }
    QString out;
    sockaddr_storage local{};
    socklen_t localLen = sizeof(local);
    // Connecting makes the kernel choose route and source address, which getsockname then reads
    // back; if either fails, the result stays empty and the descriptor is still closed below.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), toLen) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLen) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        const void *addr = family == AF_INET
                               ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&local)->sin_addr)
                               : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&local)->sin6_addr);
        if (inet_ntop(family, addr, text, sizeof(text))) {
            out = QString::fromLatin1(text);
        }
    }
    ::close(fd);
    if (out == QLatin1String("127.0.0.1") || out == QLatin1String("::1") || out == QLatin1String("0.0.0.0")
        || out == QLatin1String("::")) {
        return {};
    }
    return out;
}

} // namespace

// Both families count: with v4 unchanged, a v6 address that appears or goes still gives {false,
// true}, while losing the last address gives {false}.
std::vector<bool> SipAgentAddressWatch::reachabilityChanges(const Addresses &before, const Addresses &now)
{
    if (before == now) {
        return {};
    }
    if (now.none()) {
        return {false};
    }
    if (before.none()) {
        return {true};
    }
    // Another address: what was bound to the old one is gone; the stack reconnects as after a
    // loss of the network.
    return {false, true};
}

SipAgentAddressWatch::SipAgentAddressWatch(std::function<void(bool)> apply, std::function<Addresses()> lookUp)
    : m_apply(std::move(apply)), m_lookUp(std::move(lookUp))
{}

SipAgentAddressWatch::~SipAgentAddressWatch() { stop(); }

SipAgentAddressWatch::Addresses SipAgentAddressWatch::localAddresses()
{
    return {sourceAddressTowards(AF_INET), sourceAddressTowards(AF_INET6)};
}

void SipAgentAddressWatch::watch(belle_sip_main_loop *mainLoop)
{
    // The loop is stored only once the socket is bound, so after a failed start the same loop
    // passes again and is retried.
    if (mainLoop == m_mainLoop) {
        return;
    }
    stop();
    if (!mainLoop) {
        return;
    }
    m_last = m_lookUp();
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0) {
        return;
    }
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    // Routes are watched as well as addresses, since a new default route can change the chosen
    // source address while the interfaces keep theirs.
    nl.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&nl), sizeof(nl)) != 0) {
        ::close(m_fd);
        // Keeps stop() from closing this descriptor number a second time.
        m_fd = -1;
        return;
    }
    m_mainLoop = mainLoop;
    m_source = belle_sip_socket_source_new(&SipAgentAddressWatch::onReadable, this, m_fd, BELLE_SIP_EVENT_READ,
                                           static_cast<unsigned int>(-1));
    belle_sip_main_loop_add_source(m_mainLoop, m_source);
}

void SipAgentAddressWatch::stop()
{
    // The source goes first, while its loop and descriptor are still valid; it also holds a raw
    // pointer to this object.
    if (m_source) {
        belle_sip_main_loop_remove_source(m_mainLoop, m_source);
        belle_sip_object_unref(m_source);
        m_source = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_mainLoop = nullptr;
}

int SipAgentAddressWatch::onReadable(void *data, unsigned int)
{
    auto *self = static_cast<SipAgentAddressWatch *>(data);
    // The reports themselves are not read: a burst of them (an address, its route, its flags)
    // leads to one look-up.
    char buffer[8192];
    // An error such as a queue overrun ends the loop too, and the look-up still follows, so lost
    // reports do no harm.
    while (::recv(self->m_fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {}
    self->check();
    return BELLE_SIP_CONTINUE;
}

void SipAgentAddressWatch::check()
{
    const Addresses now = m_lookUp();
    const std::vector<bool> changes = reachabilityChanges(m_last, now);
    // Stored before the callbacks run, so a check() made from within one compares against the new
    // addresses.
    m_last = now;
    for (bool reachable : changes) {
        m_apply(reachable);
    }
}
