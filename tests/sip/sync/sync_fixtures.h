/*
 * Makes both sides of a synchronisation: hub records as ordered JSON, and local accounts as
 * SipAccount values. record() is the base that the other record builders change, and list() or
 * dump() turns the result into bytes, while remote() and decrypted() read it with
 * RemoteSipAccount::fromJson. Local accounts go through AccountShape and account(), with local(),
 * synced() and org() setting the fields typical of each origin. ids() and syncIds() reduce account
 * lists to texts that are easy to compare.
 */
#pragma once

#include "base/iso_date_time.h"
#include "base/json_util.h"
#include "sip/sip_account.h"
#include "sip/sync/remote_sip_account.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Hub records and local accounts for the synchronisation tests, built in code (no JSON text in
// raw literals).
namespace SyncFixtures {

using ojson = nlohmann::ordered_json;

// The parsed value is dereferenced unchecked, so the text must be a date and time that
// isoDateTime::parse accepts.
inline QDateTime at(const char *iso) { return *isoDateTime::parse(QString::fromLatin1(iso)); }

// A hub record with usable credentials ("username"/"password"), on server "pbx.example".
inline ojson record(const char *syncId, const char *origin = "self", const char *updatedAt = "2024-03-05T09:07:00Z",
                    const char *username = "201", const char *password = "pw-201")
{
    ojson r = ojson::object();
    r["sync_id"] = syncId;
    r["origin"] = origin;
    r["label"] = std::string("label-") + syncId;
    r["display_name"] = "表示名";
    r["server"] = "pbx.example";
    r["sip_domain"] = "";
    r["transport"] = "udp";
    r["updated_at"] = updatedAt;
    r["credentials"] = ojson{{"username", username}, {"password", password}};
    return r;
}

// The same record without credentials (the older encrypted form).
inline ojson withoutCredentials(ojson r)
{
    // The record was passed by value, so the caller's own copy keeps its credentials.
    r.erase("credentials");
    r["secret_ciphertext"] = "c";
    r["secret_salt"] = "s";
    r["secret_iv"] = "i";
    r["enc_version"] = 1;
    return r;
}

inline ojson pbxExtension(const char *syncId, const char *updatedAt = "2024-03-05T09:07:00Z")
{
    ojson r = record(syncId, "org", updatedAt);
    r["is_pbx_extension"] = true;
    return r;
}

inline QByteArray list(const std::vector<ojson> &records)
{
    // Starting from an explicit array makes an empty list come out as "sip_accounts": [] and not
    // as null.
    ojson array = ojson::array();
    for (const auto &r : records) {
        array.push_back(r);
    }
    return json::dump(ojson{{"sip_accounts", array}});
}

inline QByteArray dump(const ojson &value) { return json::dump(value); }

inline RemoteSipAccount remote(const ojson &r) { return RemoteSipAccount::fromJson(r); }

inline DecryptedRemoteAccount decrypted(const ojson &r, const QString &sipUri = QStringLiteral("sip:201@pbx.example"),
                                        const QString &password = QStringLiteral("pw-201"))
{
    return DecryptedRemoteAccount{RemoteSipAccount::fromJson(r), SipAccountSecret{sipUri, password}};
}

// Designated initialisers must follow the declaration order, so moving a field here breaks the
// calls below that name several fields.
struct AccountShape {
    QString id;
    AccountOrigin origin = AccountOrigin::local;
    std::optional<QString> syncId{};
    std::optional<QDateTime> updatedAt{};
    bool syncOptOut = false;
    bool isPbxExtension = false;
    QString label{};
    QString sipUri = QStringLiteral("sip:100@pbx.example");
    QString password = QStringLiteral("pw-local");
};

inline SipAccount account(const AccountShape &s)
{
    SipAccountFields f;
    f.id = s.id;
    // An empty label means "not given": id "L1" becomes "label-L1", so an account with a truly
    // empty label can't be made this way.
    f.label = s.label.isEmpty() ? QStringLiteral("label-") + s.id : s.label;
    f.server = QStringLiteral("pbx.example");
    f.sipUri = s.sipUri;
    f.password = s.password;
    f.origin = s.origin;
    f.syncId = s.syncId;
    f.updatedAt = s.updatedAt;
    f.syncOptOut = s.syncOptOut;
    f.isPbxExtension = s.isPbxExtension;
    return SipAccount(std::move(f));
}

inline SipAccount local(const QString &id, bool optOut = false) { return account({.id = id, .syncOptOut = optOut}); }

inline SipAccount synced(const QString &id, const QString &syncId, std::optional<QDateTime> updatedAt = {},
                         bool optOut = false)
{
    return account(
        {.id = id, .origin = AccountOrigin::hub, .syncId = syncId, .updatedAt = updatedAt, .syncOptOut = optOut});
}

// The sync id has no default, so each caller states whether the organisation account is already
// linked; pass an empty optional for one that isn't.
inline SipAccount org(const QString &id, std::optional<QString> syncId, bool pbx = false)
{
    return account({.id = id, .origin = AccountOrigin::org, .syncId = std::move(syncId), .isPbxExtension = pbx});
}

inline QStringList ids(const QList<SipAccount> &accounts)
{
    QStringList out;
    for (const auto &a : accounts) {
        out << a.id();
    }
    return out;
}

inline QStringList syncIds(const QList<SipAccount> &accounts)
{
    QStringList out;
    for (const auto &a : accounts) {
        // An account without a sync id still takes a place, as "-", so positions match those of
        // ids() for the same list.
        out << a.syncId().value_or(QStringLiteral("-"));
    }
    return out;
}

} // namespace SyncFixtures
