/*
 * Holds the settings of SIP accounts as records that are replaced instead of changed, and converts
 * them to and from JSON. create, copyWith and fromJson all fill a SipAccountFields and hand it to
 * the constructor, which puts the default codec in place of an empty list. The enum values travel
 * through JSON as the names in the tables below. Host, port and user name are not stored but
 * worked out from server and sipUri on each call. The free functions at the end order accounts and
 * compare two versions of one.
 */
#include "sip/sip_account.h"

#include "base/clock.h"
#include "base/enum_names.h"
#include "base/iso_date_time.h"
#include "base/json_fields.h"
#include "base/json_util.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

using ojson = nlohmann::ordered_json;

namespace {
// These names are what toJson writes and fromJson looks up. Renaming one would make records
// already stored under the old name fall back to the default when read.
const EnumNames<AccountOrigin> originNames("AccountOrigin", {{AccountOrigin::local, "local"},
                                                             {AccountOrigin::hub, "hub"},
                                                             {AccountOrigin::org, "org"}});
const EnumNames<KeepAliveMethod> keepAliveNames("KeepAliveMethod", {{KeepAliveMethod::options, "options"},
                                                                    {KeepAliveMethod::crlf, "crlf"},
                                                                    {KeepAliveMethod::stun, "stun"},
                                                                    {KeepAliveMethod::none, "none"}});
const EnumNames<DtmfMode> dtmfNames("DtmfMode", {{DtmfMode::autoMode, "auto"},
                                                 {DtmfMode::rfc2833, "rfc2833"},
                                                 {DtmfMode::sipInfo, "sipInfo"},
                                                 {DtmfMode::inband, "inband"}});
const EnumNames<MediaEncryption> encryptionNames("MediaEncryption", {{MediaEncryption::autoMode, "auto"},
                                                                     {MediaEncryption::none, "none"},
                                                                     {MediaEncryption::required, "required"}});
} // namespace

QString valueName(AccountOrigin value) { return originNames.nameOf(value); }
QString valueName(KeepAliveMethod value) { return keepAliveNames.nameOf(value); }
QString valueName(DtmfMode value) { return dtmfNames.nameOf(value); }
QString valueName(MediaEncryption value) { return encryptionNames.nameOf(value); }

// fromJson passes an empty name for an absent key, so an absent key and an unknown name both end
// at the fallback given here.
AccountOrigin accountOriginFromName(const QString &name) { return originNames.fromName(name, AccountOrigin::local); }
KeepAliveMethod keepAliveMethodFromName(const QString &name)
{
    return keepAliveNames.fromName(name, KeepAliveMethod::options);
}
DtmfMode dtmfModeFromName(const QString &name) { return dtmfNames.fromName(name, DtmfMode::autoMode); }
MediaEncryption mediaEncryptionFromName(const QString &name)
{
    return encryptionNames.fromName(name, MediaEncryption::autoMode);
}

const QList<AudioCodec> &AudioCodec::all()
{
    static const QList<AudioCodec> codecs{
        {QStringLiteral("PCMU/8000"), QStringLiteral("PCMU (G.711 μ-law)")},
        {QStringLiteral("PCMA/8000"), QStringLiteral("PCMA (G.711 A-law)")},
        {QStringLiteral("G722/8000"), QStringLiteral("G.722 (広帯域)")},
        {QStringLiteral("GSM/8000"), QStringLiteral("GSM")},
        {QStringLiteral("iLBC/8000"), QStringLiteral("iLBC")},
        {QStringLiteral("speex/8000"), QStringLiteral("Speex (8kHz)")},
    };
    return codecs;
}

bool AudioCodec::isSupported(const QString &id)
{
    const auto &codecs = all();
    // The id must match exactly, case included: "PCMU/8000" is found, "pcmu/8000" is not.
    return std::any_of(codecs.begin(), codecs.end(), [&](const AudioCodec &c) { return c.id == id; });
}

QStringList AudioCodec::defaultList() { return {QStringLiteral("PCMU/8000")}; }

int defaultSipPortForTransport(const QString &transport)
{
    return transport.toUpper() == QLatin1String("TLS") ? 5061 : 5060;
}

SipAccount::SipAccount(SipAccountFields fields) : m_f(std::move(fields))
{
    // The codec list is never empty.
    if (m_f.codecs.isEmpty()) {
        m_f.codecs = AudioCodec::defaultList();
    }
}

SipAccount SipAccount::create(const QString &label, const QString &server, const QString &sipUri,
                              const QString &password, const QString &displayName, const QString &transport,
                              bool allowBadCert, const SipAccountOptions &options)
{
    // The fields not set below keep the defaults of SipAccountFields: origin local, no syncId, no
    // updatedAt and not a PBX extension.
    SipAccountFields f;
    f.id = generateId();
    f.label = label;
    f.server = server;
    f.sipUri = sipUri;
    f.sipDomain = options.sipDomain;
    f.password = password;
    f.displayName = displayName;
    f.transport = transport;
    f.allowBadCert = allowBadCert;
    f.keepAliveMethod = options.keepAliveMethod;
    f.keepAliveInterval = options.keepAliveInterval;
    f.dtmfMode = options.dtmfMode;
    f.codecs = options.codecs;
    f.mediaEncryption = options.mediaEncryption;
    return SipAccount(std::move(f));
}

SipAccount SipAccount::copyWith(const SipAccountChanges &c) const
{
    // Starting from a full copy carries over the fields that SipAccountChanges has no member for.
    // A new account field is therefore kept by default, but can be changed here only once it has a
    // member and a line of its own.
    SipAccountFields f = m_f;
    // An empty text is a replacement like any other: a label of "" blanks the label, and only an
    // unset member keeps the old one.
    f.label = c.label.value_or(f.label);
    f.server = c.server.value_or(f.server);
    f.sipUri = c.sipUri.value_or(f.sipUri);
    f.sipDomain = c.sipDomain.value_or(f.sipDomain);
    f.password = c.password.value_or(f.password);
    f.displayName = c.displayName.value_or(f.displayName);
    f.transport = c.transport.value_or(f.transport);
    f.allowBadCert = c.allowBadCert.value_or(f.allowBadCert);
    f.keepAliveMethod = c.keepAliveMethod.value_or(f.keepAliveMethod);
    f.keepAliveInterval = c.keepAliveInterval.value_or(f.keepAliveInterval);
    f.dtmfMode = c.dtmfMode.value_or(f.dtmfMode);
    // An empty list given here does not stay empty, because the constructor called at the end
    // replaces it with the default list.
    f.codecs = c.codecs.value_or(f.codecs);
    f.mediaEncryption = c.mediaEncryption.value_or(f.mediaEncryption);
    // The outer optional says whether to change the field and the inner one is the new value.
    // Unset keeps the old syncId, while clear() gives an outer value holding none, which removes
    // it.
    if (c.syncId) {
        f.syncId = *c.syncId;
    }
    f.origin = c.origin.value_or(f.origin);
    f.syncOptOut = c.syncOptOut.value_or(f.syncOptOut);
    // The time is not renewed on its own: a caller that wants a changed record to carry a new
    // updatedAt has to pass it.
    if (c.updatedAt) {
        f.updatedAt = *c.updatedAt;
    }
    return SipAccount(std::move(f));
}

QString SipAccount::generateId()
{
    // The random part keeps apart ids made within the same millisecond; a clock at 1000 and a draw
    // of 42 give "1000_42". The bound given to bounded() is exclusive.
    return QString::number(Clock::epochMs()) + QLatin1Char('_')
           + QString::number(QRandomGenerator::global()->bounded(16777215));
}

ojson SipAccount::toJson() const
{
    // The ordered JSON type keeps keys in the order of insertion, so the order of these lines is
    // the order in the stored text.
    ojson o = ojson::object();
    o["id"] = json::toJson(m_f.id);
    o["label"] = json::toJson(m_f.label);
    o["server"] = json::toJson(m_f.server);
    o["sipUri"] = json::toJson(m_f.sipUri);
    o["sipDomain"] = json::toJson(m_f.sipDomain);
    o["displayName"] = json::toJson(m_f.displayName);
    o["transport"] = json::toJson(m_f.transport);
    o["allowBadCert"] = m_f.allowBadCert;
    o["keepAliveMethod"] = json::toJson(valueName(m_f.keepAliveMethod));
    o["keepAliveInterval"] = m_f.keepAliveInterval;
    o["dtmfMode"] = json::toJson(valueName(m_f.dtmfMode));
    ojson codecs = ojson::array();
    for (const auto &c : m_f.codecs) {
        codecs.push_back(json::toJson(c));
    }
    o["codecs"] = std::move(codecs);
    o["mediaEncryption"] = json::toJson(valueName(m_f.mediaEncryption));
    // The optional fields are left out when unset, not written as null; fromJson then finds no key
    // and leaves them unset.
    if (m_f.syncId) {
        o["syncId"] = json::toJson(*m_f.syncId);
    }
    o["origin"] = json::toJson(valueName(m_f.origin));
    o["syncOptOut"] = m_f.syncOptOut;
    if (m_f.updatedAt) {
        o["updatedAt"] = json::toJson(isoDateTime::formatUtc(*m_f.updatedAt));
    }
    o["isPbxExtension"] = m_f.isPbxExtension;
    if (m_f.callerIdPrefixGroupId) {
        o["callerIdPrefixGroupId"] = *m_f.callerIdPrefixGroupId;
    }
    return o;
}

namespace {

[[noreturn]] void typeError(const char *key, const char *expected)
{
    // Always throws, which is why integer() needs no return after calling it.
    throw SipAccountFormatError(QStringLiteral("SipAccount.fromJson: \"%1\" は %2 ではありません")
                                    .arg(QLatin1String(key), QLatin1String(expected)));
}

json::Fields fieldsOf(const ojson &o)
{
    // The handler throws, so the first value that Fields reports as wrong ends the reading of the
    // whole record.
    return json::Fields(
        o, [](const char *key, json::Kind expected) { typeError(key, json::kindName(expected).toUtf8().constData()); });
}

int integer(const json::Fields &fields, const char *key, int fallback)
{
    const auto n = fields.integer(key);
    if (!n) {
        return fallback;
    }
    // Checked before the cast so that a large number is refused instead of changed: 3000000000 is
    // a valid JSON integer but exceeds the int maximum of 2147483647, so it throws.
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        typeError(key, "整数");
    }
    return static_cast<int>(*n);
}

// "pbx:5070" gives "pbx"; without a colon the whole text is the host.
QString hostOf(const QString &server) { return server.section(QLatin1Char(':'), 0, 0); }

// Gives a domain only when the address names another one than the server's host. With the server
// "pbx:5060", "sip:100@office" gives "office", while "sip:100@pbx" gives an empty text, as does an
// address without "@".
QString derivedDomain(const QString &sipUri, const QString &server)
{
    if (sipUri.isEmpty()) {
        return {};
    }
    QString rest = sipUri.startsWith(QLatin1String("sip:")) ? sipUri.mid(4) : sipUri;
    const auto at = rest.indexOf(QLatin1Char('@'));
    if (at < 0) {
        return {};
    }
    QString domain = rest.mid(at + 1);
    // The comparison is with the host alone, since server may carry a port that would make equal
    // hosts look different.
    if (domain.isEmpty() || domain == hostOf(server)) {
        return {};
    }
    return domain;
}

// Works without the type errors of the other fields: a missing or non-array value gives the
// default list, and unusable elements are dropped. ["G722/8000", 5, "abc"] becomes "G722/8000"
// alone. The order of the remaining codecs is kept.
QStringList codecsFrom(const ojson &o)
{
    const auto *v = json::member(o, "codecs");
    if (!v || !v->is_array()) {
        return AudioCodec::defaultList();
    }
    QStringList out;
    for (const auto &e : *v) {
        if (e.is_string()) {
            const auto id = QString::fromStdString(e.get<std::string>());
            if (AudioCodec::isSupported(id)) {
                out << id;
            }
        }
    }
    return out.isEmpty() ? AudioCodec::defaultList() : out;
}

} // namespace

SipAccount SipAccount::fromJson(const ojson &o)
{
    if (!o.is_object()) {
        throw SipAccountFormatError(QStringLiteral("SipAccount.fromJson: オブジェクトではありません"));
    }
    const json::Fields fields = fieldsOf(o);
    SipAccountFields f;
    f.server = fields.text("server", QString());
    f.sipUri = fields.text("sipUri", QString());
    // The domain is derived only when the record has no "sipDomain". One that is stored is taken
    // as it is, even if empty, so a domain that was deliberately blank is not filled in again from
    // sipUri.
    if (json::member(o, "sipDomain")) {
        f.sipDomain = fields.text("sipDomain", QString());
    } else {
        f.sipDomain = derivedDomain(f.sipUri, f.server);
    }
    // A value that is not a string, or is empty, leaves the time unset and does not fail the
    // record.
    if (const auto *v = fields.present("updatedAt"); v && v->is_string() && !v->get<std::string>().empty()) {
        f.updatedAt = isoDateTime::parse(QString::fromStdString(v->get<std::string>()));
    }
    // A record without an id gets a new one on every read until it is saved.
    const auto storedId = fields.text("id");
    f.id = storedId ? *storedId : generateId();
    f.label = fields.text("label", QString());
    // toJson writes no password, so a record read back from its output has an empty one until the
    // caller supplies it, for instance through copyWith.
    f.password = fields.text("password", QString());
    f.displayName = fields.text("displayName", QString());
    f.transport = fields.text("transport", QStringLiteral("UDP"));
    f.allowBadCert = fields.boolean("allowBadCert").value_or(false);
    f.keepAliveMethod = keepAliveMethodFromName(fields.text("keepAliveMethod", QString()));
    // The fallback equals the default interval in SipAccountFields and SipAccountOptions; the
    // three have to change together.
    f.keepAliveInterval = integer(fields, "keepAliveInterval", 15);
    f.dtmfMode = dtmfModeFromName(fields.text("dtmfMode", QString()));
    f.codecs = codecsFrom(o);
    f.mediaEncryption = mediaEncryptionFromName(fields.text("mediaEncryption", QString()));
    f.syncId = fields.text("syncId");
    f.origin = accountOriginFromName(fields.text("origin", QString()));
    f.syncOptOut = fields.boolean("syncOptOut").value_or(false);
    f.isPbxExtension = fields.boolean("isPbxExtension").value_or(false);
    f.callerIdPrefixGroupId = fields.integerOrDecimalText("callerIdPrefixGroupId");
    return SipAccount(std::move(f));
}

QString SipAccount::serverHost() const { return hostOf(m_f.server); }

std::optional<int> SipAccount::serverPortExplicit() const
{
    // "pbx:5070" splits into "pbx" and "5070" and gives 5070. "pbx" has one piece and gives none,
    // and so does "pbx:", because toInt fails on an empty text.
    const auto pieces = m_f.server.split(QLatin1Char(':'));
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    bool ok = false;
    const int port = pieces.at(1).trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(port) : std::nullopt;
}

int SipAccount::serverPortEffective() const
{
    // A port written in server wins over the transport: "pbx:5070" gives 5070 whatever the
    // transport is. "pbx" gives 5061 for TLS and 5060 otherwise, and an unreadable port is treated
    // like a missing one.
    return serverPortExplicit().value_or(defaultSipPortForTransport(m_f.transport));
}

QString SipAccount::authUsername() const
{
    // "sip:100@pbx" becomes "100@pbx" and then "100". Without an "@" the whole rest is the user
    // name.
    QString rest = m_f.sipUri.startsWith(QLatin1String("sip:")) ? m_f.sipUri.mid(4) : m_f.sipUri;
    const auto at = rest.indexOf(QLatin1Char('@'));
    return at < 0 ? rest : rest.left(at);
}

QList<SipAccount> sortAccountsForDisplay(const QList<SipAccount> &accounts)
{
    QList<SipAccount> sorted = accounts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SipAccount &a, const SipAccount &b) {
        const bool aOrg = a.origin() == AccountOrigin::org;
        const bool bOrg = b.origin() == AccountOrigin::org;
        // Each level decides only when the two sides differ and otherwise passes on to the next,
        // which gives std::stable_sort the consistent ordering it requires.
        if (aOrg != bOrg) {
            return aOrg;
        }
        const int byLabel = QString::compare(a.label().toLower(), b.label().toLower(), Qt::CaseSensitive);
        if (byLabel != 0) {
            return byLabel < 0;
        }
        // The id settles equal labels, so accounts with distinct ids come out in the same order
        // however the input was arranged.
        return QString::compare(a.id(), b.id(), Qt::CaseSensitive) < 0;
    });
    return sorted;
}

std::optional<SipAccount> activeAccountAfterDeletion(const QList<SipAccount> &remaining)
{
    // Since org accounts sort first, one that is not a PBX extension is chosen ahead of local and
    // hub accounts. An empty list, or one of PBX extensions alone, gives none.
    for (const auto &account : sortAccountsForDisplay(remaining)) {
        if (!account.isPbxExtension()) {
            return account;
        }
    }
    return std::nullopt;
}

bool registrationSettingsDiffer(const SipAccount &before, const SipAccount &after)
{
    // Transport is compared in upper case, so going from "udp" to "UDP" is no change, whereas the
    // same codecs in another order are one. Origin and the sync fields are left out like the
    // label. A new field that affects the registration has to be added here, or edits to it will
    // go unnoticed.
    return before.server() != after.server() || before.sipUri() != after.sipUri()
           || before.sipDomain() != after.sipDomain() || before.password() != after.password()
           || before.displayName() != after.displayName() || before.transport().toUpper() != after.transport().toUpper()
           || before.allowBadCert() != after.allowBadCert() || before.keepAliveMethod() != after.keepAliveMethod()
           || before.keepAliveInterval() != after.keepAliveInterval() || before.dtmfMode() != after.dtmfMode()
           || before.codecs() != after.codecs() || before.mediaEncryption() != after.mediaEncryption();
}
