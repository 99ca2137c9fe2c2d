#include "sip/sync/remote_sip_account.h"

#include "base/iso_date_time.h"
#include "base/json_util.h"

#include <cmath>
#include <limits>

using ojson = nlohmann::ordered_json;

namespace {

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw RemoteSipAccountFormatError(
        QStringLiteral("\"%1\" が %2 ではありません").arg(QLatin1String(key), QLatin1String(expected)));
}

// The member, or null when it is missing or JSON null.
const ojson *present(const ojson &object, const char *key)
{
    const ojson *value = json::member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

std::optional<QString> optionalText(const ojson &object, const char *key)
{
    const ojson *value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "文字列");
    }
    return json::asString(*value);
}

QString text(const ojson &object, const char *key, const QString &fallback = QString())
{
    return optionalText(object, key).value_or(fallback);
}

std::optional<qint64> optionalInteger(const ojson &object, const char *key)
{
    const ojson *value = present(object, key);
    if (!value) {
        return std::nullopt;
    }
    const auto integer = json::asInteger(*value);
    if (!integer) {
        wrongType(key, "整数");
    }
    return integer;
}

bool fitsInt(qint64 value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A number; a fraction is cut to its integer part.
std::optional<qint64> readPort(const ojson &object)
{
    const ojson *value = present(object, "port");
    if (!value) {
        return std::nullopt;
    }
    if (const auto integer = json::asInteger(*value)) {
        return integer;
    }
    if (!value->is_number_float()) {
        wrongType("port", "数値");
    }
    const double cut = std::trunc(value->get<double>());
    if (!(std::fabs(cut) < 9.0e15)) {
        wrongType("port", "範囲内の数値");
    }
    return static_cast<qint64>(cut);
}

bool isTrue(const ojson &object, const char *key)
{
    const ojson *value = present(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

QStringList readCodecs(const ojson &object)
{
    QStringList out;
    const ojson *value = present(object, "codecs");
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

QDateTime readUpdatedAt(const ojson &object)
{
    const ojson *value = present(object, "updated_at");
    if (!value || !value->is_string()) {
        return RemoteSipAccount::epoch();
    }
    const QString textValue = *json::asString(*value);
    if (textValue.isEmpty()) {
        return RemoteSipAccount::epoch();
    }
    return isoDateTime::parse(textValue).value_or(RemoteSipAccount::epoch());
}

std::optional<RemoteSipAccountCredentials> readCredentials(const ojson &object)
{
    const ojson *value = present(object, "credentials");
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    RemoteSipAccountCredentials c;
    c.username = optionalText(*value, "username");
    c.password = optionalText(*value, "password");
    return c;
}

// An integer unchanged; any other value read as the decimal integer its text form spells.
std::optional<qint64> readPrefixGroupId(const ojson &object)
{
    const ojson *value = present(object, "caller_id_prefix_group_id");
    if (!value) {
        return std::nullopt;
    }
    if (const auto integer = json::asInteger(*value)) {
        return integer;
    }
    bool ok = false;
    const qint64 parsed = json::textForm(*value).toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

} // namespace

QDateTime RemoteSipAccount::epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

RemoteSipAccount RemoteSipAccount::fromJson(const ojson &object)
{
    if (!object.is_object()) {
        throw RemoteSipAccountFormatError(QStringLiteral("SIP アカウントがオブジェクトではありません"));
    }
    RemoteSipAccount r;
    const auto syncId = optionalText(object, "sync_id");
    if (!syncId) {
        throw RemoteSipAccountFormatError(QStringLiteral("\"sync_id\" がありません"));
    }
    r.syncId = *syncId;
    r.origin = text(object, "origin", QStringLiteral("self"));
    r.label = text(object, "label");
    r.displayName = text(object, "display_name");
    r.server = text(object, "server");
    r.sipDomain = text(object, "sip_domain");
    r.transport = text(object, "transport", QStringLiteral("udp"));
    r.port = readPort(object);
    r.allowBadCert = isTrue(object, "allow_bad_cert");
    r.keepAliveMethod = optionalText(object, "keep_alive_method");
    if (const auto interval = optionalInteger(object, "keep_alive_interval")) {
        if (!fitsInt(*interval)) {
            wrongType("keep_alive_interval", "範囲内の整数");
        }
        r.keepAliveInterval = static_cast<int>(*interval);
    }
    r.dtmfMode = optionalText(object, "dtmf_mode");
    r.codecs = readCodecs(object);
    r.updatedAt = readUpdatedAt(object);
    r.credentials = readCredentials(object);
    r.isPbxExtension = isTrue(object, "is_pbx_extension");
    r.callerIdPrefixGroupId = readPrefixGroupId(object);
    // Keys of the older encrypted form: accepted (with their types checked) and ignored.
    optionalText(object, "secret_ciphertext");
    optionalText(object, "secret_salt");
    optionalText(object, "secret_iv");
    optionalInteger(object, "enc_version");
    return r;
}

QString RemoteSipAccount::serverWithPort() const
{
    if (!port || server.contains(QLatin1Char(':'))) {
        return server;
    }
    return server + QLatin1Char(':') + QString::number(*port);
}

bool RemoteSipAccount::hasUsableCredentials() const
{
    return credentials && credentials->username && !credentials->username->isEmpty() && credentials->password;
}

SipAccount DecryptedRemoteAccount::toLocalAccount(const QString &localId, bool preserveSyncOptOut) const
{
    const RemoteSipAccount &r = remote;
    SipAccountFields f;
    f.id = localId;
    f.label = r.label;
    f.server = r.serverWithPort();
    f.sipUri = secret.sipUri;
    f.sipDomain = r.sipDomain;
    f.password = secret.password;
    f.displayName = r.displayName;
    f.transport = r.transport.toUpper();
    f.allowBadCert = r.allowBadCert;
    f.keepAliveMethod = keepAliveMethodFromName(r.keepAliveMethod.value_or(QString()));
    f.keepAliveInterval = r.keepAliveInterval.value_or(15);
    f.dtmfMode = dtmfModeFromName(r.dtmfMode.value_or(QString()));
    QStringList supported;
    for (const QString &codec : r.codecs) {
        if (AudioCodec::isSupported(codec)) {
            supported << codec;
        }
    }
    f.codecs = supported.isEmpty() ? AudioCodec::defaultList() : supported;
    f.mediaEncryption = MediaEncryption::autoMode;
    f.callerIdPrefixGroupId = r.callerIdPrefixGroupId;
    f.syncId = r.syncId;
    f.origin = r.origin == QLatin1String("org") ? AccountOrigin::org : AccountOrigin::hub;
    f.syncOptOut = f.origin == AccountOrigin::org ? false : preserveSyncOptOut;
    f.updatedAt = r.updatedAt;
    f.isPbxExtension = r.isPbxExtension;
    return SipAccount(std::move(f));
}
