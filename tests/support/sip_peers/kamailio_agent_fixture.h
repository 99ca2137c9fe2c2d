#pragma once

// kamailio with one user and the real SIP agent as the application's channel (in its own process,
// as the application runs it), for end-to-end tests of a registration: the agent bound to
// 127.0.0.1, audio from files, the data of both below one temporary folder. It records the
// registration states of the active account and, when it stops, lets the registrations settle
// and the client go before the agent.
//
// Header only: the tests that use it link the sip library themselves.

#include "sip_peers/agent_process.h"
#include "sip_peers/kamailio_peer.h"
#include "sip_peers/peer_process.h"
#include "test_env.h"
#include "test_session.h"
#include "wait_report.h"

#include "platform/sip_agent_process.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"
#include "sip/sip_client.h"
#include "sip/utils/sip_states.h"

#include <QList>
#include <QObject>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

namespace SipPeers {

class KamailioAgentFixture {
public:
    struct Seen {
        RegistrationState state;
        int code = 0;
    };

    ~KamailioAgentFixture() { stop(); }

    // Starts kamailio knowing `user` with `password`, resets the services a registration goes
    // through and installs the agent, asking for registrations of `expires` seconds; false (see
    // log()) when something did not start.
    bool start(const QString &user, const QString &password, int expires = 3600)
    {
        if (!m_dir.isValid()) {
            return false;
        }
        KamailioPeer::Options k;
        k.users = {{user, password}};
        if (!m_kamailio.start(m_dir.path() + QStringLiteral("/kamailio"), k)) {
            return false;
        }
        TestEnv::reset();
        m_session.emplace();
        AccountRepository::resetForTests();
        SipClient::resetForTests();
        SipAgentOptions agent = loopbackAgent(m_dir.path() + QStringLiteral("/agent"));
        agent.registrationExpires = expires;
        m_agent = std::make_unique<SipAgentProcess>(agentProcessOptions(agent));
        SipChannel::setInstance(m_agent.get());
        m_listener = std::make_unique<QObject>();
        SipClient().eventStream().listen(
            m_listener.get(),
            [this](const SipEventPtr &e) {
                if (auto r = e->as<RegistrationStateEvent>(); r && !r->accountId) {
                    m_seen.append({r->state, r->code});
                }
            },
            [](const QString &) {});
        return true;
    }

    void stop()
    {
        if (!m_agent) {
            return;
        }
        TestEnv::await(registrationChain().drain(), 30000);
        TestEnv::await(SipClient().dispose(), 15000);
        m_listener.reset();
        SipChannel::setInstance(nullptr);
        m_agent.reset();
    }

    // Whether the active account has reached `state` (since the last clearSeen()), waiting up to
    // timeoutMs. One that runs out warns with the last state and the states seen before it.
    bool waitFor(RegistrationState state, int timeoutMs = 20000)
    {
        return waitUntil(
            [&] {
                return std::any_of(m_seen.cbegin(), m_seen.cend(), [&](const Seen &s) { return s.state == state; });
            },
            timeoutMs, QStringLiteral("registration state ") + valueName(state), [this] { return seenStates(); });
    }

    // "last state: registering; states 2 ..." for the message of a wait that ran out.
    QString seenStates() const
    {
        QStringList states;
        for (const Seen &s : m_seen) {
            states << valueName(s.state) + (s.code ? QStringLiteral(" (%1)").arg(s.code) : QString());
        }
        return QStringLiteral("last state: %1; states ").arg(states.isEmpty() ? QStringLiteral("none") : states.last())
               + WaitReport::lastOf(states);
    }

    const QList<Seen> &seen() const { return m_seen; }
    void clearSeen() { m_seen.clear(); }
    int port() const { return m_kamailio.port(); }
    // kamailio's log, for a failure's message.
    QString log() const { return m_kamailio.log(); }
    const KamailioPeer &kamailio() const { return m_kamailio; }

private:
    QTemporaryDir m_dir;
    // Nobody signed in.
    std::optional<TestSession> m_session;
    KamailioPeer m_kamailio;
    std::unique_ptr<SipAgentProcess> m_agent;
    std::unique_ptr<QObject> m_listener;
    QList<Seen> m_seen;
};

} // namespace SipPeers
