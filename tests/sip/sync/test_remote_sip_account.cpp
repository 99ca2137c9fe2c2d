/*
 * Checks the three steps a SIP account takes between the hub and this program: reading a hub
 * record from JSON, mapping it with its secret to a local account, and building the body that is
 * pushed back. The reading and mapping tests are table-driven: a _data slot supplies JSON bytes
 * and the expected result, and the slot of the same name runs once per row. Read records and
 * mapped accounts are flattened by describe() to one line joined with "|", so a single comparison
 * covers all the listed fields. The expected texts therefore depend on the field order in
 * describe(), and a field added or moved there changes them too.
 */
#include "test_env.h"
#include "test_registry.h"

#include "sync_fixtures.h"

#include "base/json_util.h"
#include "sip/sync/remote_sip_account.h"
#include "sip/sync/sip_account_sync_coordinator.h"

#include <QTest>

using namespace SyncFixtures;

namespace {

// An absent value shows as "-" and an empty text as nothing, so the two stay distinct in the
// joined line.
QString optText(const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); }
template <typename T>
QString optNumber(const std::optional<T> &v)
{
    return v ? QString::number(*v) : QStringLiteral("-");
}

// Every field of a read record on one line.
QString describe(const RemoteSipAccount &r)
{
    // Three states stay apart: no credentials gives "-", an empty object gives "u:-,p:-", and a
    // filled one gives for example "u:201,p:secret".
    QString credentials = QStringLiteral("-");
    if (r.credentials) {
        credentials = QStringLiteral("u:") + optText(r.credentials->username) + QStringLiteral(",p:")
                      + optText(r.credentials->password);
    }
    // Positions count from 0 and the rows below cut by them: transport is 6, port 7, codecs 12,
    // updatedAt 13, credentials 14 and the group id 16. A new field in the middle shifts every cut
    // after it.
    const QStringList fields{r.syncId,
                             r.origin,
                             r.label,
                             r.displayName,
                             r.server,
                             r.sipDomain,
                             r.transport,
                             optNumber(r.port),
                             r.allowBadCert ? "true" : "false",
                             optText(r.keepAliveMethod),
                             optNumber(r.keepAliveInterval),
                             optText(r.dtmfMode),
                             QStringLiteral("[") + r.codecs.join(',') + QStringLiteral("]"),
                             isoDateTime::formatUtc(r.updatedAt),
                             credentials,
                             r.isPbxExtension ? "true" : "false",
                             optNumber(r.callerIdPrefixGroupId)};
    return fields.join('|');
}

// The sync id is always added because reading refuses a record without one; the key under test is
// then the sole other cause of a difference.
ojson only(const char *key, const ojson &value)
{
    ojson o = ojson::object();
    o["sync_id"] = "s1";
    o[key] = value;
    return o;
}

// The line for a record with nothing but sync id "s1", and so the list of defaults: origin "self",
// transport "udp", no codecs, the epoch as update time. Rows that expect one changed field replace
// just that section of it.
const QString bare = QStringLiteral("s1|self|||||udp|-|false|-|-|-|[]|1970-01-01T00:00:00.000Z|-|false|-");

// A local account on one line: the fields the mapping sets.
QString describe(const SipAccount &a)
{
    // This order must match the column list in maps_data(). Absent group id, sync id and update
    // time show as "-".
    const QStringList fields{a.id(),
                             a.label(),
                             a.server(),
                             a.sipUri(),
                             a.sipDomain(),
                             a.password(),
                             a.displayName(),
                             a.transport(),
                             a.allowBadCert() ? "true" : "false",
                             valueName(a.keepAliveMethod()),
                             QString::number(a.keepAliveInterval()),
                             valueName(a.dtmfMode()),
                             QStringLiteral("[") + a.codecs().join(',') + QStringLiteral("]"),
                             valueName(a.mediaEncryption()),
                             optNumber(a.callerIdPrefixGroupId()),
                             optText(a.syncId()),
                             valueName(a.origin()),
                             a.syncOptOut() ? "true" : "false",
                             a.updatedAt() ? isoDateTime::formatUtc(*a.updatedAt()) : QStringLiteral("-"),
                             a.isPbxExtension() ? "true" : "false"};
    return fields.join('|');
}

} // namespace

// Covers reading alone: which values are taken, which fall back to a default, which raise an
// error, and what the read record then answers about its server and credentials.
class TestRemoteSipAccount : public QObject {
    Q_OBJECT
private slots:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");

        // Every optional key is present but null. The expected line is the same as for a record
        // without them, so null must neither raise a type error nor replace a default.
        ojson nulls = ojson::object();
        nulls["sync_id"] = "s1";
        for (const char *key : {"origin",
                                "label",
                                "display_name",
                                "server",
                                "sip_domain",
                                "transport",
                                "port",
                                "allow_bad_cert",
                                "keep_alive_method",
                                "keep_alive_interval",
                                "dtmf_mode",
                                "codecs",
                                "updated_at",
                                "credentials",
                                "is_pbx_extension",
                                "caller_id_prefix_group_id",
                                "secret_ciphertext",
                                "secret_salt",
                                "secret_iv",
                                "secret_kdf",
                                "enc_version"}) {
            nulls[key] = nullptr;
        }
        QTest::newRow("only sync id") << dump(ojson{{"sync_id", "s1"}}) << bare;
        QTest::newRow("null is absent") << dump(nulls) << bare;

        ojson full = ojson::object();
        full["sync_id"] = "s9";
        full["origin"] = "org";
        full["label"] = "本社";
        full["display_name"] = "受付";
        full["server"] = "pbx.example";
        full["sip_domain"] = "example.jp";
        full["transport"] = "tls";
        full["port"] = 5061;
        full["allow_bad_cert"] = true;
        full["keep_alive_method"] = "crlf";
        full["keep_alive_interval"] = 30;
        full["dtmf_mode"] = "rfc2833";
        full["codecs"] = ojson::array({"PCMA/8000", "G722/8000"});
        full["updated_at"] = "2024-03-05T09:07:00Z";
        full["credentials"] = ojson{{"username", "201"}, {"password", "secret"}};
        full["is_pbx_extension"] = true;
        full["caller_id_prefix_group_id"] = 12;
        // A key the reader doesn't know must not cause an error, so the hub can send additional
        // ones.
        full["unknown_key"] = ojson::array({1, 2});
        QTest::newRow("every key")
            << dump(full)
            << "s9|org|本社|受付|pbx.example|example.jp|tls|5061|true|crlf|30|rfc2833|[PCMA/8000,G722/8000]|"
               "2024-03-05T09:07:00.000Z|u:201,p:secret|true|12";

        // Sections 0 to 6 and 8 onward are kept and section 7, the port, is replaced: 5080.9 is
        // read as 5080, cut and not rounded.
        QTest::newRow("port fraction is cut")
            << dump(only("port", 5080.9)) << bare.section('|', 0, 6) + "|5080|" + bare.section('|', 8);
        // Entries that aren't texts are skipped one by one; the number 8 and the null vanish while
        // "PCMU/8000" and "opus" stay. Whether a codec is supported is not decided here but in the
        // mapping to a local account.
        QTest::newRow("codecs keep only texts")
            << dump(only("codecs", ojson::array({"PCMU/8000", 8, nullptr, "opus"})))
            << bare.section('|', 0, 11) + "|[PCMU/8000,opus]|" + bare.section('|', 13);
        QTest::newRow("codecs not a list") << dump(only("codecs", "PCMU/8000")) << bare;
        // An update time that can't be read falls back to the epoch, even when it is a number,
        // whereas a wrong type in a key such as "label" is refused.
        QTest::newRow("updated_at empty") << dump(only("updated_at", "")) << bare;
        QTest::newRow("updated_at no date") << dump(only("updated_at", "yesterday")) << bare;
        QTest::newRow("updated_at a number") << dump(only("updated_at", 5)) << bare;
        // The time is converted to UTC: 18:07 at +09:00 is 09:07Z.
        QTest::newRow("updated_at with offset")
            << dump(only("updated_at", "2024-03-05T18:07:00+09:00"))
            << bare.section('|', 0, 12) + "|2024-03-05T09:07:00.000Z|" + bare.section('|', 14);
        // Digits beyond milliseconds are dropped, .123456 becoming .123.
        QTest::newRow("updated_at microseconds")
            << dump(only("updated_at", "2024-03-05T09:07:00.123456Z"))
            << bare.section('|', 0, 12) + "|2024-03-05T09:07:00.123Z|" + bare.section('|', 14);
        QTest::newRow("credentials not an object") << dump(only("credentials", "201:pw")) << bare;
        // An empty object counts as present credentials with both members absent, unlike the text
        // in the row above, which counts as no credentials.
        QTest::newRow("credentials empty object") << dump(only("credentials", ojson::object()))
                                                  << bare.section('|', 0, 13) + "|u:-,p:-|" + bare.section('|', 15);
        // Just a JSON true switches a flag on; the number 1 and the text "true" leave it false
        // without an error.
        QTest::newRow("allow_bad_cert 1 is not true") << dump(only("allow_bad_cert", 1)) << bare;
        QTest::newRow("is_pbx_extension text is not true") << dump(only("is_pbx_extension", "true")) << bare;
        // The group id may be an integer or a text holding one: "12" gives 12. The last section
        // has nothing after it, so no tail is added.
        QTest::newRow("group id text") << dump(only("caller_id_prefix_group_id", "12"))
                                       << bare.section('|', 0, 15) + "|12";
        // 12.0 is written and parsed as a floating-point number, which counts as no group id even
        // though its value is whole.
        QTest::newRow("group id fraction") << dump(only("caller_id_prefix_group_id", 12.0)) << bare;
        QTest::newRow("group id other text") << dump(only("caller_id_prefix_group_id", "x")) << bare;
        QTest::newRow("group id boolean") << dump(only("caller_id_prefix_group_id", true)) << bare;

        // The older encrypted keys leave no trace in the result. Their types still matter, as the
        // "older" rows of refuses_data() show.
        ojson legacy = ojson{{"sync_id", "s1"}};
        legacy["secret_ciphertext"] = "c";
        legacy["secret_salt"] = "s";
        legacy["secret_iv"] = "i";
        legacy["secret_kdf"] = "anything";
        legacy["enc_version"] = 2;
        QTest::newRow("older keys are ignored") << dump(legacy) << bare;
    }
    void reads()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The record goes through real JSON text, so number kinds such as 12 and 12.0 reach the
        // reader as they would from the hub. The parse result is dereferenced, so a row must hold
        // valid JSON.
        QCOMPARE(describe(RemoteSipAccount::fromJson(*json::parseOrdered(json))), expected);
    }

    // Each row gives a part of the message that must appear. Where the key is known, it is matched
    // with its quotes, so the error has to name the key at fault and the rest of its wording stays
    // free.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fragment");
        // A missing and a null sync id give the same message, that the key isn't there; a sync id
        // of the wrong type is matched by the key's name alone.
        QTest::newRow("no sync id") << dump(ojson{{"label", "x"}}) << "\"sync_id\" がありません";
        QTest::newRow("sync id null") << dump(ojson{{"sync_id", nullptr}}) << "\"sync_id\" がありません";
        QTest::newRow("sync id number") << dump(ojson{{"sync_id", 5}}) << "\"sync_id\"";
        QTest::newRow("origin number") << dump(only("origin", 1)) << "\"origin\"";
        QTest::newRow("label boolean") << dump(only("label", true)) << "\"label\"";
        QTest::newRow("display name list") << dump(only("display_name", ojson::array())) << "\"display_name\"";
        QTest::newRow("server number") << dump(only("server", 1)) << "\"server\"";
        QTest::newRow("sip domain object") << dump(only("sip_domain", ojson::object())) << "\"sip_domain\"";
        QTest::newRow("transport list") << dump(only("transport", ojson::array())) << "\"transport\"";
        QTest::newRow("port text") << dump(only("port", "5060")) << "\"port\"";
        // The interval is stricter than the port: it must be a JSON integer, so even 15.0 is
        // refused, while a port of 5080.9 is accepted and cut.
        QTest::newRow("interval fraction") << dump(only("keep_alive_interval", 15.5)) << "\"keep_alive_interval\"";
        QTest::newRow("interval integral fraction")
            << dump(only("keep_alive_interval", 15.0)) << "\"keep_alive_interval\"";
        QTest::newRow("interval text") << dump(only("keep_alive_interval", "15")) << "\"keep_alive_interval\"";
        QTest::newRow("keep-alive method number") << dump(only("keep_alive_method", 1)) << "\"keep_alive_method\"";
        QTest::newRow("dtmf mode number") << dump(only("dtmf_mode", 1)) << "\"dtmf_mode\"";
        // Members inside "credentials" are type-checked as well, and the message names the inner
        // key.
        QTest::newRow("username number") << dump(only("credentials", ojson{{"username", 201}})) << "\"username\"";
        QTest::newRow("password number") << dump(only("credentials", ojson{{"password", 5}})) << "\"password\"";
        QTest::newRow("older salt number") << dump(only("secret_salt", 1)) << "\"secret_salt\"";
        QTest::newRow("older version text") << dump(only("enc_version", "1")) << "\"enc_version\"";
        QTest::newRow("older version fraction") << dump(only("enc_version", 1.5)) << "\"enc_version\"";
        QTest::newRow("not an object") << dump(ojson::array()) << "オブジェクトではありません";
    }
    void refuses()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, fragment);
        try {
            RemoteSipAccount::fromJson(*json::parseOrdered(json));
            // Reached when fromJson returns normally, which fails the row. The returned record is
            // of no interest, since only the error is tested.
            QFAIL("read without an error");
        } catch (const RemoteSipAccountFormatError &e) {
            QVERIFY2(e.message().contains(fragment), qPrintable(e.message()));
            // textForm() puts the prefix "FormatException: " before the text, whereas the fragment
            // above is looked for in message().
            QVERIFY(e.textForm().startsWith(QStringLiteral("FormatException: ")));
        }
    }

    void serverWithPort_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port"); // -1: none
        QTest::addColumn<QString>("expected");
        QTest::newRow("port appended") << "pbx" << 5080 << "pbx:5080";
        // A port already written in the server wins over the separate one: "pbx:5070" with 5080
        // stays "pbx:5070" and doesn't become "pbx:5070:5080".
        QTest::newRow("server already has a port") << "pbx:5070" << 5080 << "pbx:5070";
        QTest::newRow("no port") << "pbx" << -1 << "pbx";
    }
    void serverWithPort()
    {
        QFETCH(QString, server);
        QFETCH(int, port);
        QFETCH(QString, expected);
        RemoteSipAccount r;
        r.server = server;
        // For -1 the optional port is left unset; storing -1 would test a present, negative port
        // instead.
        if (port >= 0) {
            r.port = port;
        }
        QCOMPARE(r.serverWithPort(), expected);
    }

    // Usable means a username that isn't empty and a password that is present. An empty password
    // is therefore enough, but a missing or null one is not.
    void usableCredentials_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("usable");
        QTest::newRow("both") << dump(only("credentials", ojson{{"username", "201"}, {"password", "pw"}})) << true;
        QTest::newRow("empty password counts")
            << dump(only("credentials", ojson{{"username", "201"}, {"password", ""}})) << true;
        QTest::newRow("empty username") << dump(only("credentials", ojson{{"username", ""}, {"password", "pw"}}))
                                        << false;
        QTest::newRow("no password") << dump(only("credentials", ojson{{"username", "201"}})) << false;
        QTest::newRow("null password") << dump(only("credentials", ojson{{"username", "201"}, {"password", nullptr}}))
                                       << false;
        QTest::newRow("no credentials") << dump(ojson{{"sync_id", "s1"}}) << false;
        // Only plain credentials count, so a record that holds just the encrypted keys is read
        // without an error but reported as unusable.
        QTest::newRow("older form only") << dump(withoutCredentials(record("s1"))) << false;
    }
    void usableCredentials()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, usable);
        QCOMPARE(RemoteSipAccount::fromJson(*json::parseOrdered(json)).hasUsableCredentials(), usable);
    }
};

// Covers the second step, where the read record and its secret become a local account: defaults
// are filled in, names are matched to enum values and unsupported codecs are removed.
class TestRemoteToLocal : public QObject {
    Q_OBJECT
private slots:
    void maps_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("preserveOptOut");
        QTest::addColumn<QString>("expected");
        // id|label|server|sipUri|sipDomain|password|displayName|transport|allowBadCert|keepAlive|interval|
        // dtmf|codecs|mediaEncryption|group|syncId|origin|optOut|updatedAt|pbx
        const QString head = QStringLiteral("L1|label-s1|pbx.example|sip:201@pbx.example||pw-201|表示名|");
        const QString tail = QStringLiteral("|s1|hub|false|2024-03-05T09:07:00.000Z|false");
        // A default row is head + middle + tail. The head ends with "|" and the tail starts with
        // one, so the middle, from transport to group id, has neither at its outer ends.
        const QString middle = QStringLiteral("UDP|false|options|15|auto|[PCMU/8000]|auto|-");

        QTest::newRow("defaults") << dump(record("s1")) << false << head + middle + tail;
        ojson noTransport = record("s1");
        noTransport.erase("transport");
        QTest::newRow("no transport gives UDP") << dump(noTransport) << false << head + middle + tail;
        // "tls" becomes "TLS" and port 5061 joins the server text. The SIP URI keeps no port
        // because it is taken from the secret that decrypted() supplies.
        ojson tls = record("s1");
        tls["transport"] = "tls";
        tls["port"] = 5061;
        QTest::newRow("transport upper-cased, port on the server")
            << dump(tls) << false
            << "L1|label-s1|pbx.example:5061|sip:201@pbx.example||pw-201|表示名|TLS|false|options|15|auto|[PCMU/"
               "8000]|auto|-"
                   + tail;
        for (const char *method : {"none", "crlf", "stun"}) {
            ojson r = record("s1");
            r["keep_alive_method"] = method;
            QTest::newRow(qPrintable(QStringLiteral("keep-alive ") + method))
                << dump(r) << false << head + "UDP|false|" + method + "|15|auto|[PCMU/8000]|auto|-" + tail;
        }
        // "options" is also the result for a record without a method. The interval is carried over
        // on its own, 45 in place of the default 15.
        ojson upperKeepAlive = record("s1");
        upperKeepAlive["keep_alive_method"] = "OPTIONS";
        upperKeepAlive["keep_alive_interval"] = 45;
        QTest::newRow("keep-alive OPTIONS upper case gives options")
            << dump(upperKeepAlive) << false << head + "UDP|false|options|45|auto|[PCMU/8000]|auto|-" + tail;
        for (const char *mode : {"rfc2833", "sipInfo", "inband"}) {
            ojson r = record("s1");
            r["dtmf_mode"] = mode;
            QTest::newRow(qPrintable(QStringLiteral("dtmf ") + mode))
                << dump(r) << false << head + "UDP|false|options|15|" + mode + "|[PCMU/8000]|auto|-" + tail;
        }
        // DTMF names are matched with their exact case: "sipInfo" is known, "SIPINFO" is not and
        // falls back to auto without an error.
        ojson upperDtmf = record("s1");
        upperDtmf["dtmf_mode"] = "SIPINFO";
        QTest::newRow("dtmf SIPINFO upper case gives auto") << dump(upperDtmf) << false << head + middle + tail;
        ojson codecs = record("s1");
        // "opus" is removed, but both "G722/8000" entries stay in their order: the list is
        // filtered, not made unique.
        codecs["codecs"] = ojson::array({"G722/8000", "opus", "G722/8000"});
        QTest::newRow("unsupported codecs dropped, repeats kept")
            << dump(codecs) << false << head + "UDP|false|options|15|auto|[G722/8000,G722/8000]|auto|-" + tail;
        // An account must not end up without a codec, so an empty list gives PCMU/8000, just as a
        // record without the key does.
        ojson noCodecs = record("s1");
        noCodecs["codecs"] = ojson::array();
        QTest::newRow("no codec left gives PCMU") << dump(noCodecs) << false << head + middle + tail;
        // Asking to keep the opt-out has no effect here: preserveOptOut is true, yet the expected
        // opt-out is false because the origin is "org". The row also checks the fields that other
        // rows leave at their defaults, such as group id 7 and the domain.
        ojson org = record("s1", "org");
        org["is_pbx_extension"] = true;
        org["caller_id_prefix_group_id"] = 7;
        org["allow_bad_cert"] = true;
        org["sip_domain"] = "example.jp";
        QTest::newRow("organisation account is never opted out")
            << dump(org) << true
            << "L1|label-s1|pbx.example|sip:201@pbx.example|example.jp|pw-201|表示名|UDP|true|options|15|auto|"
               "[PCMU/8000]|auto|7|s1|org|false|2024-03-05T09:07:00.000Z|true";
        QTest::newRow("personal account keeps the opt-out")
            << dump(record("s1")) << true << head + middle + "|s1|hub|true|2024-03-05T09:07:00.000Z|false";
        // Only "org" is singled out; "team", like the usual "self", maps to the hub origin.
        QTest::newRow("another origin is personal") << dump(record("s1", "team")) << false << head + middle + tail;
        // The mapped account has a set update time, the epoch, and not an absent one, which
        // describe() would show as "-".
        ojson noTime = record("s1");
        noTime.erase("updated_at");
        QTest::newRow("no time gives the epoch")
            << dump(noTime) << false << head + middle + "|s1|hub|false|1970-01-01T00:00:00.000Z|false";
    }
    void maps()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, preserveOptOut);
        QFETCH(QString, expected);
        const auto r = decrypted(*json::parseOrdered(json));
        QCOMPARE(describe(r.toLocalAccount(QStringLiteral("L1"), preserveOptOut)), expected);
    }

    void optOutIsNotPreservedUnlessAsked()
    {
        // Called without the second argument on purpose, to fix its default: a caller that wants
        // the opt-out kept must pass true.
        QVERIFY(!decrypted(record("s1")).toLocalAccount(QStringLiteral("L1")).syncOptOut());
    }
};

// Covers the way back to the hub, where buildPushPayload turns a local account into the request
// body.
class TestPushPayload : public QObject {
    Q_OBJECT
private slots:
    void bodyInTheHubsOrder()
    {
        // Fields that the body must leave out, such as media encryption, group id and the
        // extension flag, are set as well; if one were sent, the comparison would fail.
        SipAccountFields f;
        f.id = QStringLiteral("local-1");
        f.label = QStringLiteral("自宅");
        f.server = QStringLiteral("pbx:5070");
        f.sipUri = QStringLiteral("sip:201@pbx");
        f.sipDomain = QStringLiteral("example.jp");
        // The quote in the password checks escaping: it must arrive in the JSON text as \" and not
        // end the string early.
        f.password = QStringLiteral("p\"w");
        f.displayName = QStringLiteral("山田");
        f.transport = QStringLiteral("TLS");
        f.allowBadCert = true;
        f.keepAliveMethod = KeepAliveMethod::stun;
        f.keepAliveInterval = 20;
        f.dtmfMode = DtmfMode::sipInfo;
        f.codecs = {QStringLiteral("G722/8000"), QStringLiteral("PCMU/8000")};
        f.mediaEncryption = MediaEncryption::required;
        f.callerIdPrefixGroupId = 3;
        f.syncId = QStringLiteral("s1");
        f.origin = AccountOrigin::hub;
        f.syncOptOut = true;
        f.updatedAt = at("2024-03-05T09:07:00Z");
        f.isPbxExtension = true;
        const auto body = SipAccountSyncCoordinator::buildPushPayload(SipAccount(f));

        // An ordered object keeps keys in the order they are added, so the lines below define the
        // expected key order; moving one changes the test.
        ojson expected = ojson::object();
        expected["label"] = "自宅";
        expected["display_name"] = "山田";
        // The port stays part of the server text; no separate "port" key is sent.
        expected["server"] = "pbx:5070";
        expected["sip_domain"] = "example.jp";
        // The local "TLS" is sent in lower case, the reverse of the change made when a hub record
        // is mapped.
        expected["transport"] = "tls";
        expected["allow_bad_cert"] = true;
        expected["keep_alive_method"] = "stun";
        expected["keep_alive_interval"] = 20;
        expected["dtmf_mode"] = "sipInfo";
        expected["codecs"] = ojson::array({"G722/8000", "PCMU/8000"});
        // The username is the user part of the SIP URI: "sip:201@pbx" gives "201".
        expected["credentials_username"] = "201";
        expected["credentials_password"] = "p\"w";
        // Byte for byte: the keys in this order, and nothing else (no id, sync id, origin, time).
        QCOMPARE(json::dump(body), json::dump(expected));
    }

    void autoModeIsSentAsAuto()
    {
        // account() sets neither DTMF mode nor keep-alive method, so this shows how the defaults
        // of SipAccountFields are sent: as the names "auto" and "options", with the keys present.
        const auto body = SipAccountSyncCoordinator::buildPushPayload(local(QStringLiteral("L1")));
        QCOMPARE(QString::fromStdString(body["dtmf_mode"].get<std::string>()), QStringLiteral("auto"));
        QCOMPARE(QString::fromStdString(body["keep_alive_method"].get<std::string>()), QStringLiteral("options"));
        QCOMPARE(QString::fromStdString(body["credentials_username"].get<std::string>()), QStringLiteral("100"));
    }
};

// A test class added to this file needs its own line here. Since the classes use Q_OBJECT inside a
// .cpp file, the .moc include must stay below them.
APP_TEST(TestRemoteSipAccount);
APP_TEST(TestRemoteToLocal);
APP_TEST(TestPushPayload);

#include "test_remote_sip_account.moc"
