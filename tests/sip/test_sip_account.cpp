/*
 * Checks SipAccount as a value: how it is read from JSON and written back, what it derives from
 * its fields, how copies with changes are made and how lists are sorted for display. Most cases
 * are table rows, which Qt Test hands from a function ending in _data to the test of the same
 * name. Reading treats bad input in two ways, and the rows fix which applies to which field: some
 * wrong types throw SipAccountFormatError, others fall back to a default or to no value. A
 * password is accepted on reading but left out on writing, so a round trip loses it by design.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "sip/sip_account.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// The parse result is dereferenced without a check, so the text has to be valid JSON.
SipAccount accountFrom(const char *text) { return SipAccount::fromJson(*json::parseOrdered(QByteArray(text))); }

// One field of an account as text, for table-driven checks.
QString fieldText(const SipAccount &a, const QString &field)
{
    // Turns an optional number into text, with "none" for an empty one, so that a row can tell "no
    // value" from zero.
    const auto opt = [](const auto &v) { return v ? QString::number(*v) : QStringLiteral("none"); };
    if (field == "server")
        return a.server();
    if (field == "sipDomain")
        return a.sipDomain();
    if (field == "transport")
        return a.transport();
    if (field == "password")
        return a.password();
    // valueName gives the same spelling that the JSON uses, for example "sipInfo".
    if (field == "keepAliveMethod")
        return valueName(a.keepAliveMethod());
    if (field == "keepAliveInterval")
        return QString::number(a.keepAliveInterval());
    if (field == "dtmfMode")
        return valueName(a.dtmfMode());
    if (field == "mediaEncryption")
        return valueName(a.mediaEncryption());
    if (field == "origin")
        return valueName(a.origin());
    // Joined in stored order with repeats, so a row can see both the order and any duplicates.
    if (field == "codecs")
        return a.codecs().join(",");
    if (field == "callerIdPrefixGroupId")
        return opt(a.callerIdPrefixGroupId());
    if (field == "syncId")
        return a.syncId().value_or("none");
    // Converted to UTC with milliseconds, so the expected text does not depend on the offset the
    // value was read with.
    if (field == "updatedAt")
        return a.updatedAt() ? a.updatedAt()->toUTC().toString(Qt::ISODateWithMs) : "none";
    if (field == "allowBadCert")
        return a.allowBadCert() ? "true" : "false";
    // No row expects this text, so a misspelt field name in the table fails instead of passing
    // unnoticed.
    return QStringLiteral("?");
}

// Sets just the three fields the sorting test works with and leaves the others at their defaults.
SipAccount sample(const QString &id, const QString &label, AccountOrigin origin)
{
    SipAccountFields f;
    f.id = id;
    f.label = label;
    f.origin = origin;
    return SipAccount(f);
}

} // namespace

class TestSipAccountRecord : public QObject {
    Q_OBJECT
private slots:
    // The explicit port is what the server text states, the effective one is what is used. Without
    // an explicit port the transport decides: 5061 for TLS, 5060 for UDP and TCP.
    void ports_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("explicitPort"); // -1: none
        QTest::addColumn<int>("effectivePort");
        QTest::newRow("explicit") << "pbx:5080"
                                  << "UDP"
                                  << "pbx" << 5080 << 5080;
        // The transport is compared without regard to case, so "tls" gets the TLS default too.
        QTest::newRow("tls lower case") << "pbx"
                                        << "tls"
                                        << "pbx" << -1 << 5061;
        // Text after the colon that is no number counts as no port, but it is still cut from the
        // host: "pbx:abc" gives host "pbx" and port 5060.
        QTest::newRow("not a number") << "pbx:abc"
                                      << "UDP"
                                      << "pbx" << -1 << 5060;
        QTest::newRow("tcp default") << "sip.example.jp"
                                     << "TCP"
                                     << "sip.example.jp" << -1 << 5060;
        // The TLS default of 5061 applies only when no port is given, so 5999 stays.
        QTest::newRow("explicit beats tls") << "pbx:5999"
                                            << "TLS"
                                            << "pbx" << 5999 << 5999;
    }
    void ports()
    {
        QFETCH(QString, server);
        QFETCH(QString, transport);
        QFETCH(QString, host);
        QFETCH(int, explicitPort);
        QFETCH(int, effectivePort);
        SipAccountFields f;
        f.server = server;
        f.transport = transport;
        const SipAccount a(f);
        QCOMPARE(a.serverHost(), host);
        // An absent port is mapped to -1, which the table uses for "none" because a column holds a
        // plain int.
        QCOMPARE(a.serverPortExplicit().value_or(-1), explicitPort);
        QCOMPARE(a.serverPortEffective(), effectivePort);
    }

    void authUsername_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("user");
        QTest::newRow("no at") << "sip:201"
                               << "201";
        // The prefix is matched in lower case only. "SIP:201@x" therefore loses just "@x" and
        // keeps "SIP:".
        QTest::newRow("upper-case prefix kept") << "SIP:201@x"
                                                << "SIP:201";
        QTest::newRow("no prefix") << "201@x"
                                   << "201";
        QTest::newRow("prefix and domain") << "sip:alice@pbx.example.jp"
                                           << "alice";
    }
    void authUsername()
    {
        QFETCH(QString, uri);
        QFETCH(QString, user);
        SipAccountFields f;
        f.sipUri = uri;
        QCOMPARE(SipAccount(f).authUsername(), user);
    }

    // The ids are the values stored under "codecs" in an account, so changing one would make
    // stored settings unreadable. Their order is fixed here as well, while the labels are checked
    // at three places only.
    void codecTable()
    {
        QStringList ids;
        QStringList labels;
        for (const auto &c : AudioCodec::all()) {
            ids << c.id;
            labels << c.label;
        }
        QCOMPARE(ids, QStringList({"PCMU/8000", "PCMA/8000", "G722/8000", "GSM/8000", "iLBC/8000", "speex/8000"}));
        QCOMPARE(labels.at(0), QStringLiteral("PCMU (G.711 μ-law)"));
        QCOMPARE(labels.at(2), QStringLiteral("G.722 (広帯域)"));
        QCOMPARE(labels.at(5), QStringLiteral("Speex (8kHz)"));
    }

    void tolerantRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected"); // "ERROR": the read fails
        // "opus" is not in the codec table and 8 is not a string, so both are dropped. The
        // repeated G722 entry stays, since the filter does not remove duplicates.
        QTest::newRow("codecs filtered, repeats kept")
            << QByteArray(R"({"codecs":["G722/8000","opus","G722/8000",8]})") << "codecs"
            << "G722/8000,G722/8000";
        // An account always ends up with a codec: when the list is empty, has the wrong type or
        // loses all its entries to the filter, PCMU/8000 is used.
        QTest::newRow("codecs empty array") << QByteArray(R"({"codecs":[]})") << "codecs"
                                            << "PCMU/8000";
        QTest::newRow("codecs not an array") << QByteArray(R"({"codecs":"PCMU/8000"})") << "codecs"
                                             << "PCMU/8000";
        // Ids are matched exactly, so "pcmu/8000" is filtered out. The expected value comes from
        // the default, not from a case-blind match.
        QTest::newRow("codecs case differs") << QByteArray(R"({"codecs":["pcmu/8000"]})") << "codecs"
                                             << "PCMU/8000";
        QTest::newRow("interval fraction") << QByteArray(R"({"keepAliveInterval":15.5})") << "keepAliveInterval"
                                           << "ERROR";
        // The JSON type counts, not the value: 30.0 is a floating-point number and is refused
        // although it equals 30.
        QTest::newRow("interval integral fraction")
            << QByteArray(R"({"keepAliveInterval":30.0})") << "keepAliveInterval"
            << "ERROR";
        // Null is treated like a missing key and gives the default interval, whereas a wrong type
        // is an error.
        QTest::newRow("interval null") << QByteArray(R"({"keepAliveInterval":null})") << "keepAliveInterval"
                                       << "15";
        QTest::newRow("server number") << QByteArray(R"({"server":5})") << "server"
                                       << "ERROR";
        QTest::newRow("bad cert text") << QByteArray(R"({"allowBadCert":"true"})") << "allowBadCert"
                                       << "ERROR";
        // This field is more lenient than the interval: it takes an integer or digits in a string.
        QTest::newRow("group id text") << QByteArray(R"({"callerIdPrefixGroupId":"12"})") << "callerIdPrefixGroupId"
                                       << "12";
        QTest::newRow("group id integer") << QByteArray(R"({"callerIdPrefixGroupId":7})") << "callerIdPrefixGroupId"
                                          << "7";
        // A fraction means "none" here and does not throw, unlike 30.0 for keepAliveInterval.
        QTest::newRow("group id fraction") << QByteArray(R"({"callerIdPrefixGroupId":12.0})") << "callerIdPrefixGroupId"
                                           << "none";
        QTest::newRow("group id null") << QByteArray(R"({"callerIdPrefixGroupId":null})") << "callerIdPrefixGroupId"
                                       << "none";
        QTest::newRow("group id other text")
            << QByteArray(R"({"callerIdPrefixGroupId":"x"})") << "callerIdPrefixGroupId"
            << "none";
        QTest::newRow("keep-alive name") << QByteArray(R"({"keepAliveMethod":"stun"})") << "keepAliveMethod"
                                         << "stun";
        // Enum names are matched exactly and an unknown one falls back to the default instead of
        // failing, so "CRLF" is not read as crlf.
        QTest::newRow("keep-alive case differs") << QByteArray(R"({"keepAliveMethod":"CRLF"})") << "keepAliveMethod"
                                                 << "options";
        QTest::newRow("dtmf sipInfo") << QByteArray(R"({"dtmfMode":"sipInfo"})") << "dtmfMode"
                                      << "sipInfo";
        QTest::newRow("dtmf unknown") << QByteArray(R"({"dtmfMode":"SIPINFO"})") << "dtmfMode"
                                      << "auto";
        QTest::newRow("encryption required") << QByteArray(R"({"mediaEncryption":"required"})") << "mediaEncryption"
                                             << "required";
        QTest::newRow("origin org") << QByteArray(R"({"origin":"org"})") << "origin"
                                    << "org";
        // "Hub" differs from "hub" in case, so it is unknown and the account counts as local.
        QTest::newRow("origin unknown") << QByteArray(R"({"origin":"Hub"})") << "origin"
                                        << "local";
        QTest::newRow("transport default") << QByteArray(R"({})") << "transport"
                                           << "UDP";
        // Writing leaves the password out, but JSON that still contains one must keep working.
        QTest::newRow("legacy password read") << QByteArray(R"({"password":"pw"})") << "password"
                                              << "pw";
        QTest::newRow("updatedAt garbage") << QByteArray(R"({"updatedAt":"garbage"})") << "updatedAt"
                                           << "none";
        // A wrong type is ignored here, while a number for "server" is an error.
        QTest::newRow("updatedAt number ignored") << QByteArray(R"({"updatedAt":5})") << "updatedAt"
                                                  << "none";
        // 09:07 at +09:00 is 00:07 UTC, and the microseconds .123456 are cut to .123.
        QTest::newRow("updatedAt offset")
            << QByteArray(R"({"updatedAt":"2024-03-05T09:07:00.123456+09:00"})") << "updatedAt"
            << "2024-03-05T00:07:00.123Z";
        // With no "sipDomain" key the domain is taken from the URI and compared with the server
        // host without its port. "pbx" equals "pbx", so nothing separate is stored.
        QTest::newRow("domain equal to server host")
            << QByteArray(R"({"server":"pbx:5060","sipUri":"sip:201@pbx"})") << "sipDomain"
            << "";
        QTest::newRow("domain differs") << QByteArray(R"({"server":"pbx","sipUri":"201@other.jp"})") << "sipDomain"
                                        << "other.jp";
        // The key is present, so its value stands even when empty. Deriving it again would give
        // "other" and undo a choice that was saved.
        QTest::newRow("domain present and empty")
            << QByteArray(R"({"server":"pbx","sipUri":"sip:201@other","sipDomain":""})") << "sipDomain"
            << "";
        // Null counts as present, too: the result is empty and not the "other" from the URI.
        QTest::newRow("domain present and null")
            << QByteArray(R"({"server":"pbx","sipUri":"sip:201@other","sipDomain":null})") << "sipDomain"
            << "";
        QTest::newRow("domain without at") << QByteArray(R"({"server":"pbx","sipUri":"sip:201"})") << "sipDomain"
                                           << "";
        QTest::newRow("syncId absent") << QByteArray(R"({})") << "syncId"
                                       << "none";
    }
    void tolerantRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const auto parsed = json::parseOrdered(json);
        // Makes sure the row itself is valid JSON, so that a typo in the table is not mistaken for
        // a reading error.
        QVERIFY(parsed.has_value());
        if (expected == QLatin1String("ERROR")) {
            // The error has to come from fromJson, with exactly this exception type.
            QVERIFY_THROWS_EXCEPTION(SipAccountFormatError, SipAccount::fromJson(*parsed));
            // There is no account to compare after a refused read.
            return;
        }
        QCOMPARE(fieldText(SipAccount::fromJson(*parsed), field), expected);
    }

    void roundTripWithoutOptionalKeys()
    {
        // Every option differs from its default, so a field that is lost on the way cannot be
        // hidden by the default that replaces it.
        const auto a =
            SipAccount::create("会社", "pbx.example.jp:5080", "sip:201@pbx.example.jp", "secret", "山田", "TCP", true,
                               {.keepAliveMethod = KeepAliveMethod::crlf,
                                .keepAliveInterval = 30,
                                .dtmfMode = DtmfMode::inband,
                                .codecs = {"PCMA/8000", "PCMU/8000"},
                                .mediaEncryption = MediaEncryption::none});
        const auto j = a.toJson();
        // The JSON object keeps its insertion order, so the order of the written keys can be
        // checked and not just their presence.
        QStringList keys;
        for (auto it = j.begin(); it != j.end(); ++it) {
            keys << QString::fromStdString(it.key());
        }
        // "syncId", "updatedAt" and "callerIdPrefixGroupId" are unset and therefore not written at
        // all, not even as null. "password" is missing as well.
        QCOMPARE(keys, QStringList({"id", "label", "server", "sipUri", "sipDomain", "displayName", "transport",
                                    "allowBadCert", "keepAliveMethod", "keepAliveInterval", "dtmfMode", "codecs",
                                    "mediaEncryption", "origin", "syncOptOut", "isPbxExtension"}));
        // Searches the whole text, so the password would also be found under some other key.
        QVERIFY(!json::dump(j).contains("secret"));
        const auto back = SipAccount::fromJson(*json::parseOrdered(json::dump(j)));
        auto expected = a.fields();
        // The one intended difference between the account written and the account read back.
        expected.password.clear();
        const auto &f = back.fields();
        QCOMPARE(f.id, expected.id);
        QCOMPARE(f.label, expected.label);
        QCOMPARE(f.server, expected.server);
        QCOMPARE(f.sipUri, expected.sipUri);
        QCOMPARE(f.sipDomain, expected.sipDomain);
        QCOMPARE(f.password, QString());
        QCOMPARE(f.displayName, expected.displayName);
        QCOMPARE(f.transport, expected.transport);
        QCOMPARE(f.allowBadCert, true);
        QCOMPARE(f.keepAliveMethod, KeepAliveMethod::crlf);
        QCOMPARE(f.keepAliveInterval, 30);
        QCOMPARE(f.dtmfMode, DtmfMode::inband);
        QCOMPARE(f.codecs, expected.codecs);
        QCOMPARE(f.mediaEncryption, MediaEncryption::none);
        QVERIFY(!f.syncId && !f.updatedAt && !f.callerIdPrefixGroupId);
        QCOMPARE(f.origin, AccountOrigin::local);
        QCOMPARE(f.syncOptOut, false);
        QCOMPARE(f.isPbxExtension, false);
    }

    void roundTripWithOptionalKeys()
    {
        SipAccountFields f;
        f.id = "1_2";
        f.syncId = QStringLiteral("s-9");
        // The offset is given in seconds, so 9 * 3600 is +09:00. The written text must show 00:07
        // UTC for this 09:07.
        f.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123), Qt::OffsetFromUTC, 9 * 3600);
        f.callerIdPrefixGroupId = 4;
        f.origin = AccountOrigin::org;
        f.isPbxExtension = true;
        const auto text = json::dump(SipAccount(f).toJson());
        // Searching for neighbouring pairs also fixes where the optional keys go: "syncId" stands
        // directly before "origin".
        QVERIFY(text.contains(R"("syncId":"s-9","origin":"org")"));
        QVERIFY(
            text.contains(R"("updatedAt":"2024-03-05T00:07:00.123Z","isPbxExtension":true,"callerIdPrefixGroupId":4)"));
        const auto back = SipAccount::fromJson(*json::parseOrdered(text));
        QCOMPARE(back.syncId().value_or(""), QStringLiteral("s-9"));
        // QDateTime compares points in time, so the UTC value read back equals the +09:00 value
        // that was set.
        QCOMPARE(back.updatedAt().value_or(QDateTime()), *f.updatedAt);
        QCOMPARE(back.callerIdPrefixGroupId().value_or(0), 4);
        QVERIFY(back.isPbxExtension());
    }

    void missingIdIsGeneratedOnEveryRead()
    {
        // With the clock frozen, the first part of the generated id is known in advance.
        Clock::useVirtualTime(QDateTime::fromMSecsSinceEpoch(1700000000123));
        const auto a = accountFrom("{}");
        QVERIFY(QRegularExpression("^1700000000123_\\d+$").match(a.id()).hasMatch());
        // Takes what follows the first underscore and checks its upper limit.
        QVERIFY(a.id().section('_', 1).toLongLong() <= 16777214);
        // One millisecond changes the first part of the id, so the next comparison cannot fail
        // because the second parts happen to be equal.
        Clock::advance(1);
        QVERIFY(accountFrom("{}").id() != a.id());
    }

    // A change has three forms: a field that is not named keeps its value, clear() empties it, and
    // a value replaces it. An optional field needs the extra form, because an empty optional alone
    // could mean "keep" or "clear".
    void copyWithTellsKeepFromClear()
    {
        SipAccountFields f;
        f.id = "id-1";
        f.label = "old";
        f.syncId = QStringLiteral("s1");
        f.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        f.callerIdPrefixGroupId = 3;
        f.isPbxExtension = true;
        const SipAccount a(f);

        const auto kept = a.copyWith({.label = QStringLiteral("new")});
        QCOMPARE(kept.label(), QStringLiteral("new"));
        QCOMPARE(kept.syncId().value_or(""), QStringLiteral("s1"));
        QVERIFY(kept.updatedAt().has_value());

        // Both fields held a value before, so an empty result can only come from clear().
        const auto cleared = a.copyWith(
            {.syncId = SipAccountChanges::clear<QString>(), .updatedAt = SipAccountChanges::clear<QDateTime>()});
        QVERIFY(!cleared.syncId().has_value());
        QVERIFY(!cleared.updatedAt().has_value());
        QCOMPARE(cleared.label(), QStringLiteral("old"));

        const auto replaced =
            a.copyWith({.syncId = std::optional<QString>(QStringLiteral("s2")), .origin = AccountOrigin::hub});
        QCOMPARE(replaced.syncId().value_or(""), QStringLiteral("s2"));
        // The fields that no change named must be carried over in each of the three copies.
        for (const auto &copy : {kept, cleared, replaced}) {
            QCOMPARE(copy.id(), QStringLiteral("id-1"));
            QVERIFY(copy.isPbxExtension());
            QCOMPARE(copy.callerIdPrefixGroupId().value_or(0), 3);
        }
    }

    void createDefaults()
    {
        // The argument with the options is left out, so the values below are the defaults of
        // create() itself.
        const auto a = SipAccount::create("L", "pbx", "sip:1@pbx", "pw", "", "UDP", false);
        QCOMPARE(a.origin(), AccountOrigin::local);
        QCOMPARE(a.keepAliveMethod(), KeepAliveMethod::options);
        QCOMPARE(a.keepAliveInterval(), 15);
        QCOMPARE(a.dtmfMode(), DtmfMode::autoMode);
        QCOMPARE(a.codecs(), QStringList({"PCMU/8000"}));
        QCOMPARE(a.mediaEncryption(), MediaEncryption::autoMode);
        QVERIFY(!a.syncId() && !a.updatedAt() && !a.callerIdPrefixGroupId() && !a.syncOptOut() && !a.isPbxExtension());
        // Equal arguments still make two separate accounts with ids of their own.
        QVERIFY(a.id() != SipAccount::create("L", "pbx", "sip:1@pbx", "pw", "", "UDP", false).id());
    }

    void displayOrder()
    {
        // The input has two labels "b" and is out of order, so neither input order nor label order
        // alone gives the expected list.
        const QList<SipAccount> input{sample("3", "b", AccountOrigin::local), sample("2", "A", AccountOrigin::hub),
                                      sample("1", "z", AccountOrigin::org), sample("0", "b", AccountOrigin::hub)};
        const auto sorted = sortAccountsForDisplay(input);
        QStringList order;
        for (const auto &a : sorted) {
            order << a.label() + a.id();
        }
        // The org account comes first although its label is "z". "A" precedes "b", and of the two
        // accounts labelled "b", id 0 precedes id 3 although 3 was given first.
        QCOMPARE(order, QStringList({"z1", "A2", "b0", "b3"}));
        QCOMPARE(input.first().id(), QStringLiteral("3")); // the given list stays as it was
    }
};

APP_TEST(TestSipAccountRecord);

#include "test_sip_account.moc"
