#pragma once

#include "base/json_util.h"
#include "sip/sip_account.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// A hub record that cannot be read: a missing "sync_id", or a key of the wrong JSON type.
class RemoteSipAccountFormatError : public json::FormatError {
public:
    using json::FormatError::FormatError;
};

// The "credentials" object of a hub record; each text may be absent.
struct RemoteSipAccountCredentials {
    std::optional<QString> username;
    std::optional<QString> password;

    bool operator==(const RemoteSipAccountCredentials &) const = default;
};

// One SIP account as the hub sends it. Absent keys and JSON null take the defaults below.
struct RemoteSipAccount {
    QString syncId;
    QString origin = QStringLiteral("self"); // "org" for the organisation's accounts
    QString label;
    QString displayName;
    QString server;                            // host, optionally ":" and a port
    QString sipDomain;                         // empty when the server host is the domain
    QString transport = QStringLiteral("udp"); // as received
    std::optional<qint64> port;
    bool allowBadCert = false;
    std::optional<QString> keepAliveMethod;
    std::optional<int> keepAliveInterval;
    std::optional<QString> dtmfMode;
    QStringList codecs;
    QDateTime updatedAt = epoch(); // the epoch when the hub gave no readable time
    std::optional<RemoteSipAccountCredentials> credentials;
    bool isPbxExtension = false;
    std::optional<qint64> callerIdPrefixGroupId;

    bool operator==(const RemoteSipAccount &) const = default;

    // Reads a record. A missing "sync_id" or a value of the wrong JSON type throws
    // RemoteSipAccountFormatError; "codecs", "updated_at", "credentials" as a whole, the two
    // booleans, "caller_id_prefix_group_id" and "secret_kdf" never fail the read.
    static RemoteSipAccount fromJson(const nlohmann::ordered_json &object);

    // "server" as it is when no port is given or it already holds ":", otherwise "server:port".
    QString serverWithPort() const;
    // A username that is present and not empty, and a password that is present (maybe empty).
    bool hasUsableCredentials() const;

    static QDateTime epoch();
};

// The SIP address and password of a hub record with usable credentials. The credentials travel
// in plain form inside the TLS connection to the hub; nothing here involves a cipher.
struct SipAccountSecret {
    QString sipUri;
    QString password;

    bool operator==(const SipAccountSecret &) const = default;
};

// A hub record with usable credentials, together with its secret.
struct DecryptedRemoteAccount {
    RemoteSipAccount remote;
    SipAccountSecret secret;

    // The local account for this record under the given local id. preserveSyncOptOut is the
    // opt-out of a personal account kept across the replacement; the organisation's accounts are
    // never opted out.
    SipAccount toLocalAccount(const QString &localId, bool preserveSyncOptOut = false) const;
};
