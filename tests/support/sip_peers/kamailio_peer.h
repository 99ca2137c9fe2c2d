#pragma once

#include "sip_peers/peer_process.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace SipPeers {

// kamailio as registrar and proxy on 127.0.0.1 with digest authentication, its configuration
// generated into the test's folder. Users and their passwords are fixed at start. Requests from
// a known user must authenticate; others (a trunk such as SIPp) pass.
class KamailioPeer {
public:
    struct Options {
        QMap<QString, QString> users;  // user -> password
        QMap<QString, QString> routes; // dialled user -> "sip:127.0.0.1:PORT" (static route)
        QString defaultRoute;          // where unknown users go instead of 404
        bool tls = false;
        QString tlsCertificate; // PEM of the server certificate (chain)
        QString tlsKey;         // PEM of its key
        // As a hosted PBX in front of phones behind routers: a binding points where its REGISTER
        // came from (nathelper's fix_nated_register, the registrar's received address), and
        // STUN binding requests on the SIP port are answered.
        bool natHelper = false;
    };

    KamailioPeer() = default;
    ~KamailioPeer();

    // Starts it and waits until it answers OPTIONS; false (with the log kept) on failure.
    bool start(const QString &folder, const Options &options);
    void stop();

    int port() const { return m_port; } // UDP and TCP
    int tlsPort() const { return m_tlsPort; }

    // What the registrar holds for a user: how many bindings (contacts), and one of them ("" for
    // none).
    struct Bindings {
        int count = 0;
        QString contact;
    };
    Bindings bindings(const QString &user) const;
    QString log() const { return m_process.log(); }
    bool isRunning() const { return m_process.isRunning(); }

    // A REGISTER of the user that kamailio accepted (unregistrations too): the User-Agent it
    // carried and its Call-ID, in the order of the log; from: a length of log() before.
    struct AcceptedRegister {
        QString userAgent;
        QString callId;
    };
    QList<AcceptedRegister> acceptedRegisters(const QString &user, qsizetype from = 0) const;
    // The Call-IDs of the INVITEs kamailio passed on to the user, each once, in order.
    QStringList inviteCallIds(const QString &user) const;

private:
    bool answersOptions();
    // kamailio's answer to an OPTIONS for that user ("" for the server itself).
    QByteArray ask(const QByteArray &requestUser) const;
    PeerProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};

} // namespace SipPeers
