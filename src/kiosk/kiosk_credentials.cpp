/*
 * Turns the hub's credentials answer into the kiosk's SIP account: values are looked up by key and
 * read as text, and the remaining settings are fixed here. Missing values are not refused; they
 * become an empty text or a default.
 */
#include "kiosk/kiosk_credentials.h"

#include "base/json_util.h"

std::optional<QString> kioskCredentialText(const nlohmann::ordered_json &credentials, const QString &key)
{
    // The UTF-8 temporary lives until this statement ends, so its pointer must not be kept.
    const nlohmann::ordered_json *value = json::member(credentials, key.toUtf8().constData());
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return json::textForm(*value);
}

QString kioskSipUserAgent(const QString &version) { return QStringLiteral("FernioSIP-Kiosk/") + version; }

SipAccount sipAccountFromKioskCredentials(const nlohmann::ordered_json &credentials, const QString &label)
{
    const auto text = [&credentials](const char *key) {
        return kioskCredentialText(credentials, QString::fromLatin1(key)).value_or(QString());
    };
    SipAccountFields f;
    f.id = kioskAccountId;
    f.label = label;
    f.server = text("host");
    // The colon is added only with a port: host "pbx" and port 5060 give "pbx:5060", without a
    // port just "pbx".
    if (const auto port = kioskCredentialText(credentials, QStringLiteral("port")); port && !port->isEmpty()) {
        f.server += QLatin1Char(':') + *port;
    }
    f.sipUri = text("username");
    f.sipDomain = text("domain");
    f.password = text("password");
    f.displayName = QString();
    const auto transport = kioskCredentialText(credentials, QStringLiteral("transport"));
    // "tls" becomes "TLS"; absent or null gives UDP.
    f.transport = transport ? transport->toUpper() : QStringLiteral("UDP");
    f.allowBadCert = false;
    f.keepAliveMethod = KeepAliveMethod::options;
    f.keepAliveInterval = 15;
    f.dtmfMode = DtmfMode::autoMode;
    f.codecs = QStringList{QStringLiteral("PCMU/8000")};
    f.mediaEncryption = MediaEncryption::autoMode;
    f.syncId = std::nullopt;
    f.origin = AccountOrigin::local;
    f.syncOptOut = false;
    f.updatedAt = std::nullopt;
    f.isPbxExtension = false;
    f.callerIdPrefixGroupId = std::nullopt;
    return SipAccount(f);
}
