#pragma once

#include "base/serial_queue.h"
#include "sip/sip_account.h"
#include "sip/sip_client.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The connection values of an account, derived anew each time and never stored.
struct SipConnectionParams {
    QString host;
    int port = 5060;
    TransportType transport = TransportType::udp;
    QString username;
    QString domain;

    bool operator==(const SipConnectionParams &) const = default;
};

// The one registration chain of the process: registrations of the active account and the
// (un)registrations of the org account run through it one at a time, in order of
// request. A failed step never blocks the ones behind it.
SerialQueue &registrationChain();

// Queues an asynchronous action (a callable returning a QCoro::Task) on the registration chain
// and yields its result or error.
template <typename Fn>
auto serializeRegistration(Fn action) -> decltype(action())
{
    return registrationChain().run(std::move(action));
}

// Queues the registration of account as the active account: "initialize" (always, also when the
// stack is running) with the account's settings, then "register". Fails with the error of the
// first failed command; a failed initialize skips the register.
QCoro::Task<> registerSipAccount(SipClient client, SipAccount account, QString userAgent);

// host = server before its first ":", port = the effective port, transport from the transport
// text, username = the user part of sipUri, domain = the part after "@" or the host.
SipConnectionParams deriveConnection(const SipAccount &account);

TransportType transportTypeFromText(const QString &transport);

// The SRTP policy the agent gets for the account's media encryption: "required" -> "mandatory",
// "none" -> "none", "auto" -> "optional".
QString mediaEncryptionPolicy(MediaEncryption encryption);

// The "initialize" settings for an account.
SipStackSettings stackSettingsFor(const SipAccount &account, const QString &userAgent);

// "FernioSIP/<version>" ("FernioSIP" without one), " (", the platform word, "; ", the variant,
// ")".
QString sipUserAgent(const QString &platform, const std::optional<QString> &version = std::nullopt);
// The User-Agent text of this application: the platform word and the version without the build
// number; no version when it cannot be read.
QString applicationSipUserAgent();

// With a hub sign-in every account is usable; without one, TCP and TLS accounts are not.
bool isAccountUsable(const SipAccount &account, bool signedIn);
bool accountRequiresLogin(const QString &transport);

// The notice that certificate checks are relaxed for this account (its allowBadCert); none when
// they are not. The accounts list and the advanced settings show it.
std::optional<QString> badCertificateNotice(const SipAccount &account);

// The org account (the organisation's own PBX extension) among the accounts, or none.
std::optional<SipAccount> selectHubOrgAccount(const QList<SipAccount> &accounts,
                                              const std::optional<QString> &hubHost = std::nullopt);
