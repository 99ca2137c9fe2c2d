#pragma once

#include <QString>

#include <functional>
#include <vector>

struct belle_sip_main_loop;
struct belle_sip_source;

// Notices when the address this machine reaches the outside with changes, and tells the stack,
// without polling: the kernel reports every change of an interface address on a netlink socket
// watched in the stack's own main loop, so an idle agent is not woken for it. (The stack's own
// monitor would open two sockets every five seconds to find out.)
//
// After each report the local address is looked up the way the stack itself does (the source
// address the kernel picks for a datagram socket connected to an outside address; nothing is
// sent); only a real change is passed on. A change beyond the machine (a router behind it that
// maps the SIP socket anew) shows in no interface: SipAgentKeepAlive notices that one.
class SipAgentAddressWatch {
public:
    struct Addresses {
        QString v4;
        QString v6;
        bool operator==(const Addresses &) const = default;
        // No address to reach the outside with: only loopback, or no route.
        bool none() const { return v4.isEmpty() && v6.isEmpty(); }
    };
    // What the stack is told after a change from before to now, in this order: the network went
    // away (reachable false) and/or came back (reachable true); nothing when it did not change.
    static std::vector<bool> reachabilityChanges(const Addresses &before, const Addresses &now);

    // Loop thread. apply(reachable) tells the stack.
    explicit SipAgentAddressWatch(std::function<void(bool reachable)> apply,
                                  std::function<Addresses()> lookUp = &SipAgentAddressWatch::localAddresses);
    ~SipAgentAddressWatch();
    SipAgentAddressWatch(const SipAgentAddressWatch &) = delete;
    SipAgentAddressWatch &operator=(const SipAgentAddressWatch &) = delete;

    // Starts watching in that main loop (stops watching the previous one); null: stops.
    void watch(belle_sip_main_loop *mainLoop);
    // Looks the addresses up again and tells the stack when they changed.
    void check();

    static Addresses localAddresses();

private:
    static int onReadable(void *data, unsigned int events);
    void stop();

    std::function<void(bool)> m_apply;
    std::function<Addresses()> m_lookUp;
    Addresses m_last;
    belle_sip_main_loop *m_mainLoop = nullptr;
    belle_sip_source *m_source = nullptr;
    int m_fd = -1;
};
