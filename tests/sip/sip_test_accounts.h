/*
 * Builds whole SipAccount values for tests from a few texts. make() fills a SipAccountFields and
 * wraps it, parse() calls make() once per row, and withFields() derives a changed account from an
 * existing one. No state is kept between calls.
 */
#pragma once

#include "sip/sip_account.h"

#include <QList>
#include <QStringList>

#include <functional>

// Accounts for the engine's tests, written compactly.
namespace TestAccounts {

inline SipAccount make(const QString &id, const QString &server, const QString &sipUri,
                       const QString &transport = QStringLiteral("UDP"), AccountOrigin origin = AccountOrigin::local,
                       bool isPbxExtension = false)
{
    SipAccountFields f;
    f.id = id;
    f.label = QStringLiteral("label-") + id;
    f.server = server;
    f.sipUri = sipUri;
    f.password = QStringLiteral("pw-") + id;
    f.displayName = QStringLiteral("name-") + id;
    f.transport = transport;
    f.origin = origin;
    f.isPbxExtension = isPbxExtension;
    return SipAccount(f);
}

// The change works on a copy of the fields, so the account passed in stays as it was.
inline SipAccount withFields(const SipAccount &account, const std::function<void(SipAccountFields &)> &change)
{
    SipAccountFields f = account.fields();
    change(f);
    return SipAccount(f);
}

// "id:origin:pbx:server" per account; origin is local, hub or org; pbx is 1 or 0.
inline QList<SipAccount> parse(const QStringList &rows)
{
    QList<SipAccount> out;
    for (const QString &row : rows) {
        const QStringList p = row.split(QLatin1Char(':'));
        const AccountOrigin origin = accountOriginFromName(p.value(1));
        QString server = p.value(3);
        // Splitting at colons also cuts a port off the server: "a:hub:0:pbx:5070" gets its server
        // back as "pbx:5070", while the SIP URI below stays "sip:a@pbx".
        if (p.size() > 4) {
            server += QLatin1Char(':') + p.value(4);
        }
        out << make(p.value(0), server, QStringLiteral("sip:") + p.value(0) + QStringLiteral("@") + p.value(3),
                    QStringLiteral("UDP"), origin, p.value(2) == QLatin1String("1"));
    }
    return out;
}

} // namespace TestAccounts
