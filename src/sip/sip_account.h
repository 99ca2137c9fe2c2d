#pragma once

#include "base/app_exception.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Where an account came from. Stored and compared by value name only.
enum class AccountOrigin { local, hub, org };
// How the registration stays alive through NAT; the native user agent gets the same names.
enum class KeepAliveMethod { options, crlf, stun, none };
// How key presses are sent during a call.
enum class DtmfMode { autoMode, rfc2833, sipInfo, inband };
// Whether the media stream is encrypted.
enum class MediaEncryption { autoMode, none, required };

QString valueName(AccountOrigin value);
QString valueName(KeepAliveMethod value);
QString valueName(DtmfMode value);        // "auto", "rfc2833", "sipInfo", "inband"
QString valueName(MediaEncryption value); // "auto", "none", "required"

// The value of a stored name; unknown names (case differs included) give the default.
AccountOrigin accountOriginFromName(const QString &name);     // default local
KeepAliveMethod keepAliveMethodFromName(const QString &name); // default options
DtmfMode dtmfModeFromName(const QString &name);               // default auto
MediaEncryption mediaEncryptionFromName(const QString &name); // default auto

// One supported codec: the id used in account codec lists and sent to the native user agent,
// and the text shown in the advanced settings.
struct AudioCodec {
    QString id;
    QString label;

    // The six supported codecs, in the order in which they are offered.
    static const QList<AudioCodec> &all();
    static bool isSupported(const QString &id);
    // The codec list of a new account: "PCMU/8000" alone.
    static QStringList defaultList();
};

// 5061 when the transport is "TLS" (any case), else 5060.
int defaultSipPortForTransport(const QString &transport);

// A stored account whose JSON holds a value of the wrong type.
class SipAccountFormatError : public AppException {
public:
    using AppException::AppException;
};

// Every field of an account, for building one from other records (sync, kiosk credentials).
struct SipAccountFields {
    QString id{};
    QString label{};
    QString server{};
    QString sipUri{};
    QString sipDomain{};
    QString password{};
    QString displayName{};
    QString transport = QStringLiteral("UDP");
    bool allowBadCert = false;
    KeepAliveMethod keepAliveMethod = KeepAliveMethod::options;
    int keepAliveInterval = 15;
    DtmfMode dtmfMode = DtmfMode::autoMode;
    QStringList codecs = AudioCodec::defaultList();
    MediaEncryption mediaEncryption = MediaEncryption::autoMode;
    std::optional<qint64> callerIdPrefixGroupId{};
    std::optional<QString> syncId{};
    AccountOrigin origin = AccountOrigin::local;
    bool syncOptOut = false;
    std::optional<QDateTime> updatedAt{};
    bool isPbxExtension = false;
};

// Replacements for SipAccount::copyWith. A field left unset keeps the old value. syncId and
// updatedAt can also be cleared: set them to an empty inner value (SipAccountChanges::clear).
struct SipAccountChanges {
    std::optional<QString> label{};
    std::optional<QString> server{};
    std::optional<QString> sipUri{};
    std::optional<QString> sipDomain{};
    std::optional<QString> password{};
    std::optional<QString> displayName{};
    std::optional<QString> transport{};
    std::optional<bool> allowBadCert{};
    std::optional<KeepAliveMethod> keepAliveMethod{};
    std::optional<int> keepAliveInterval{};
    std::optional<DtmfMode> dtmfMode{};
    std::optional<QStringList> codecs{};
    std::optional<MediaEncryption> mediaEncryption{};
    std::optional<std::optional<QString>> syncId{};
    std::optional<AccountOrigin> origin{};
    std::optional<bool> syncOptOut{};
    std::optional<std::optional<QDateTime>> updatedAt{};

    // The "clear" argument: .syncId = SipAccountChanges::clear<QString>().
    template <typename T>
    static std::optional<std::optional<T>> clear()
    {
        return std::optional<std::optional<T>>(std::in_place, std::nullopt);
    }
};

// The optional arguments of SipAccount::create.
struct SipAccountOptions {
    QString sipDomain{};
    KeepAliveMethod keepAliveMethod = KeepAliveMethod::options;
    int keepAliveInterval = 15;
    DtmfMode dtmfMode = DtmfMode::autoMode;
    QStringList codecs = AudioCodec::defaultList();
    MediaEncryption mediaEncryption = MediaEncryption::autoMode;
};

// One SIP account, immutable: every change makes a new record. Two records are the same account
// when their ids are equal.
class SipAccount {
public:
    SipAccount() = default;
    explicit SipAccount(SipAccountFields fields);

    // A new local account with a fresh id.
    static SipAccount create(const QString &label, const QString &server, const QString &sipUri,
                             const QString &password, const QString &displayName, const QString &transport,
                             bool allowBadCert, const SipAccountOptions &options = {});
    // Keeps id, isPbxExtension and callerIdPrefixGroupId whatever is given.
    SipAccount copyWith(const SipAccountChanges &changes) const;

    // Milliseconds since the epoch, "_", a random number from 0 to 16777214.
    static QString generateId();

    // The local JSON form, without the password.
    nlohmann::ordered_json toJson() const;
    // Reads the local JSON form (a legacy "password" key included). A value of the wrong JSON
    // type throws SipAccountFormatError.
    static SipAccount fromJson(const nlohmann::ordered_json &object);

    const SipAccountFields &fields() const { return m_f; }
    const QString &id() const { return m_f.id; }
    const QString &label() const { return m_f.label; }
    const QString &server() const { return m_f.server; }
    const QString &sipUri() const { return m_f.sipUri; }
    const QString &sipDomain() const { return m_f.sipDomain; }
    const QString &password() const { return m_f.password; }
    const QString &displayName() const { return m_f.displayName; }
    const QString &transport() const { return m_f.transport; }
    bool allowBadCert() const { return m_f.allowBadCert; }
    KeepAliveMethod keepAliveMethod() const { return m_f.keepAliveMethod; }
    int keepAliveInterval() const { return m_f.keepAliveInterval; }
    DtmfMode dtmfMode() const { return m_f.dtmfMode; }
    const QStringList &codecs() const { return m_f.codecs; }
    MediaEncryption mediaEncryption() const { return m_f.mediaEncryption; }
    std::optional<qint64> callerIdPrefixGroupId() const { return m_f.callerIdPrefixGroupId; }
    const std::optional<QString> &syncId() const { return m_f.syncId; }
    AccountOrigin origin() const { return m_f.origin; }
    bool syncOptOut() const { return m_f.syncOptOut; }
    const std::optional<QDateTime> &updatedAt() const { return m_f.updatedAt; }
    bool isPbxExtension() const { return m_f.isPbxExtension; }

    // server up to its first ":".
    QString serverHost() const;
    // The port after the first ":", when it reads as a decimal integer.
    std::optional<int> serverPortExplicit() const;
    int serverPortEffective() const;
    // sipUri without a leading "sip:" (lower case only), cut before the first "@".
    QString authUsername() const;

private:
    SipAccountFields m_f;
};

// The accounts in display order: origin org first, then by label lower-cased, then by id (both
// compared by UTF-16 code units). The given list is left as it was.
QList<SipAccount> sortAccountsForDisplay(const QList<SipAccount> &accounts);

// The account to make active after the active one was deleted: the first of the remaining list
// (display order) that the account list shows, so a hidden PBX extension is never chosen.
std::optional<SipAccount> activeAccountAfterDeletion(const QList<SipAccount> &remaining);

// Whether an edit of the account changed what its registration is made of (server, user,
// password, transport, codecs and the other connection settings); the label does not count.
bool registrationSettingsDiffer(const SipAccount &before, const SipAccount &after);
