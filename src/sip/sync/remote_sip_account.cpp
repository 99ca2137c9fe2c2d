/*
 * Turns one JSON record from the hub into a RemoteSipAccount and then, joined with its secret,
 * into a local SipAccount. Reading goes through json::Fields, whose mismatch callback throws
 * RemoteSipAccountFormatError, while the codecs, the update time and the credentials have helpers
 * that fall back to an empty value. toLocalAccount relies on that reading being done and fits the
 * values to local types, filling gaps with local defaults.
 */
#include "sip/sync/remote_sip_account.h"

#include "base/iso_date_time.h"
#include "base/json_fields.h"
#include "base/json_util.h"

#include <limits>

using ojson = nlohmann::ordered_json;

namespace {

[[noreturn]] void wrongType(const char *key, const QString &expected)
{
    throw RemoteSipAccountFormatError(QStringLiteral("\"%1\" が %2 ではありません").arg(QLatin1String(key), expected));
}

// The callback turns a type mismatch into the one exception class that callers of fromJson handle.
// Nested objects need this wrapper too, as readCredentials does.
json::Fields fieldsOf(const ojson &object)
{
    return json::Fields(object, [](const char *key, json::Kind expected) { wrongType(key, json::kindName(expected)); });
}

// Must run before the cast to int: 2147483648 fits qint64 but not int, and is refused here instead
// of changing its value.
bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A value that is no array gives an empty list, and elements without a text are skipped, so a bad
// codec entry does not cost the account.
QStringList readCodecs(const json::Fields &fields)
{
    QStringList out;
    const ojson *value = fields.present("codecs");
    if (!value || !value->is_array()) {
        return out;
    }
    for (const auto &element : *value) {
        if (const auto name = json::asString(element)) {
            out << *name;
        }
    }
    return out;
}

// Absent, non-string, empty and unparsable times all end as the epoch, the same value the member
// has by default.
QDateTime readUpdatedAt(const json::Fields &fields)
{
    const ojson *value = fields.present("updated_at");
    if (!value || !value->is_string()) {
        return RemoteSipAccount::epoch();
    }
    const QString textValue = *json::asString(*value);
    if (textValue.isEmpty()) {
        return RemoteSipAccount::epoch();
    }
    return isoDateTime::parse(textValue).value_or(RemoteSipAccount::epoch());
}

std::optional<RemoteSipAccountCredentials> readCredentials(const json::Fields &fields)
{
    const ojson *value = fields.present("credentials");
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    // Only a non-object counts as no credentials; inside an object, the fields are read with the
    // throwing callback again.
    const json::Fields credentials = fieldsOf(*value);
    RemoteSipAccountCredentials c;
    c.username = credentials.text("username");
    c.password = credentials.text("password");
    return c;
}

} // namespace

QDateTime RemoteSipAccount::epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

RemoteSipAccount RemoteSipAccount::fromJson(const ojson &object)
{
    if (!object.is_object()) {
        throw RemoteSipAccountFormatError(QStringLiteral("SIP アカウントがオブジェクトではありません"));
    }
    const json::Fields fields = fieldsOf(object);
    RemoteSipAccount r;
    const auto syncId = fields.text("sync_id");
    if (!syncId) {
        throw RemoteSipAccountFormatError(QStringLiteral("\"sync_id\" がありません"));
    }
    r.syncId = *syncId;
    r.origin = fields.text("origin", QStringLiteral("self"));
    r.label = fields.text("label", QString());
    r.displayName = fields.text("display_name", QString());
    r.server = fields.text("server", QString());
    r.sipDomain = fields.text("sip_domain", QString());
    r.transport = fields.text("transport", QStringLiteral("udp"));
    // A fraction is cut to its integer part; a port beyond qint64 is refused.
    r.port = fields.truncatedNumber("port");
    r.allowBadCert = fields.isTrue("allow_bad_cert");
    r.keepAliveMethod = fields.text("keep_alive_method");
    if (const auto interval = fields.integer("keep_alive_interval")) {
        if (!fitsInt(*interval)) {
            wrongType("keep_alive_interval", QStringLiteral("範囲内の整数"));
        }
        r.keepAliveInterval = static_cast<int>(*interval);
    }
    r.dtmfMode = fields.text("dtmf_mode");
    r.codecs = readCodecs(fields);
    r.updatedAt = readUpdatedAt(fields);
    r.credentials = readCredentials(fields);
    r.isPbxExtension = fields.isTrue("is_pbx_extension");
    // An integer unchanged; any other value read as the decimal integer its text form spells.
    r.callerIdPrefixGroupId = fields.integerOrDecimalText("caller_id_prefix_group_id");
    // Keys of the older encrypted form: accepted (with their types checked) and ignored.
    fields.text("secret_ciphertext");
    fields.text("secret_salt");
    fields.text("secret_iv");
    fields.integer("enc_version");
    return r;
}

QString RemoteSipAccount::serverWithPort() const
{
    // Server "pbx" with port 5060 gives "pbx:5060"; "pbx:5080" stays as it is, so the port inside
    // the text wins over the separate one.
    if (!port || server.contains(QLatin1Char(':'))) {
        return server;
    }
    return server + QLatin1Char(':') + QString::number(*port);
}

bool RemoteSipAccount::hasUsableCredentials() const
{
    // The order matters: each optional is tested before it is dereferenced.
    return credentials && credentials->username && !credentials->username->isEmpty() && credentials->password;
}

SipAccount DecryptedRemoteAccount::toLocalAccount(const QString &localId, bool preserveSyncOptOut) const
{
    const RemoteSipAccount &r = remote;
    SipAccountFields f;
    f.id = localId;
    f.label = r.label;
    f.server = r.serverWithPort();
    // The address and the password come from the secret, not from remote.credentials.
    f.sipUri = secret.sipUri;
    f.sipDomain = r.sipDomain;
    f.password = secret.password;
    f.displayName = r.displayName;
    f.transport = r.transport.toUpper();
    f.allowBadCert = r.allowBadCert;
    f.keepAliveMethod = keepAliveMethodFromName(r.keepAliveMethod.value_or(QString()));
    // 15 stands in only for an absent interval; a 0 sent by the hub is kept as 0.
    f.keepAliveInterval = r.keepAliveInterval.value_or(15);
    f.dtmfMode = dtmfModeFromName(r.dtmfMode.value_or(QString()));
    QStringList supported;
    for (const QString &codec : r.codecs) {
        if (AudioCodec::isSupported(codec)) {
            supported << codec;
        }
    }
    // Unsupported codecs are dropped with the hub's order kept. If none is left, the default list
    // is used instead of an empty one.
    f.codecs = supported.isEmpty() ? AudioCodec::defaultList() : supported;
    f.mediaEncryption = MediaEncryption::autoMode;
    f.callerIdPrefixGroupId = r.callerIdPrefixGroupId;
    f.syncId = r.syncId;
    // Every origin other than "org", including the default "self", becomes hub, since the record
    // came from there.
    f.origin = r.origin == QLatin1String("org") ? AccountOrigin::org : AccountOrigin::hub;
    // Reads f.origin, so it has to follow the line above.
    f.syncOptOut = f.origin == AccountOrigin::org ? false : preserveSyncOptOut;
    f.updatedAt = r.updatedAt;
    f.isPbxExtension = r.isPbxExtension;
    return SipAccount(std::move(f));
}
