/*
 * Feeds untyped maps to SipEvent::fromMap() and pins its three outcomes: a typed event, a typed
 * event plus one log line, or a SipEventFormatError. table() passes the result through describe(),
 * which flattens kind and fields into one string, and wrongTypesFail() expects the throw. Both
 * then compare the whole recent log with an exact list, so init() has to empty that log before
 * each data row, or lines from an earlier row would count.
 */
#include "test_env.h"
#include "test_registry.h"

#include "core/log/debug_logger.h"
#include "sip/sip_event.h"

#include <QTest>

#include <limits>

namespace {

// An absent value prints as bare none and a present one in quotes, so nullopt, '' and the text
// 'none' stay distinct in the expected strings.
QString opt(const std::optional<QString> &v)
{
    return v ? QStringLiteral("'") + *v + QStringLiteral("'") : QStringLiteral("none");
}

// One line per event, so a table can state every field at once.
QString describe(const SipEventPtr &e)
{
    // The single-value arg() calls each fill the lowest marker still left, so their order has to
    // follow %3, %4, %5.
    if (auto r = e->as<RegistrationStateEvent>()) {
        return QStringLiteral("registration %1 reason='%2' code=%3 status=%4 account=%5")
            .arg(valueName(r->state), r->reason)
            .arg(r->code)
            .arg(r->status)
            .arg(opt(r->accountId));
    }
    if (auto c = e->as<CallStateEvent>()) {
        return QStringLiteral("call %1 reason='%2'").arg(valueName(c->state), c->reason);
    }
    if (auto i = e->as<IncomingCallEvent>()) {
        return QStringLiteral("incoming from='%1' account=%2").arg(i->from, opt(i->accountId));
    }
    if (auto t = e->as<TransferStatusEvent>()) {
        return QStringLiteral("transfer code=%1 final=%2").arg(t->code).arg(t->isFinal ? "true" : "false");
    }
    if (auto l = e->as<SipLogEvent>()) {
        return QStringLiteral("log '%1'").arg(l->message);
    }
    // Only the keys are printed. QVariantMap keeps them sorted, so the text does not depend on the
    // order in which a row lists them.
    if (auto u = e->as<UnknownSipEvent>()) {
        return QStringLiteral("unknown keys=%1").arg(u->raw.keys().join(','));
    }
    // No row expects this text, so an event kind without a branch above fails the comparison
    // instead of passing unnoticed.
    return QStringLiteral("?");
}

} // namespace

// QtTest runs the private slots, calls init() before every data row and takes the rows of table()
// from table_data(), so the _data names must stay paired.
class TestSipEvent : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
    }

    void table_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logLine"); // "" = nothing logged

        QTest::newRow("registered minimal") << QVariantMap{{"type", "registrationState"}, {"state", "REGISTERED"}}
                                            << "registration registered reason='' code=0 status=0 account=none"
                                            << "";
        // 171039.9 becomes 171039: the fraction is cut, not rounded up.
        QTest::newRow("registration full with account")
            << QVariantMap{{"type", "registrationState"}, {"state", "FAILED"},
                           {"reason", "Unauthorized"},    {"code", 401},
                           {"status", 171039.9},          {"accountId", "org1"}}
            << "registration failed reason='Unauthorized' code=401 status=171039 account='org1'"
            << "";
        QTest::newRow("each registration state")
            << QVariantMap{{"type", "registrationState"}, {"state", "UNREGISTERING"}}
            << "registration unregistering reason='' code=0 status=0 account=none"
            << "";
        // State names match by exact case. An unknown one is not an error: the state falls back to
        // none and the rejected text is logged.
        QTest::newRow("lower-case state is unknown")
            << QVariantMap{{"type", "registrationState"}, {"state", "registered"}}
            << "registration none reason='' code=0 status=0 account=none"
            << "unknown registration state: \"registered\"";
        QTest::newRow("absent state is logged as empty")
            << QVariantMap{{"type", "registrationState"}} << "registration none reason='' code=0 status=0 account=none"
            << "unknown registration state: \"\"";
        // A nullptr variant and an invalid QVariant both count as a missing key, so accountId
        // reads as none rather than ''.
        QTest::newRow("null values take defaults") << QVariantMap{{"type", "registrationState"},
                                                                  {"state", "REGISTERING"},
                                                                  {"reason", QVariant::fromValue(nullptr)},
                                                                  {"code", QVariant()},
                                                                  {"accountId", QVariant::fromValue(nullptr)}}
                                                   << "registration registering reason='' code=0 status=0 account=none"
                                                   << "";
        // describe() prints no account for calls, so this row shows just that a text accountId is
        // accepted.
        QTest::newRow("call ringing drops account id")
            << QVariantMap{{"type", "callState"}, {"state", "RINGING"}, {"reason", "Ringing"}, {"accountId", "org1"}}
            << "call ringing reason='Ringing'"
            << "";
        // Unlike a registration, a call with an unknown state falls back to none without a log
        // line.
        QTest::newRow("unknown call state is silent")
            << QVariantMap{{"type", "callState"}, {"state", "PAUSED"}} << "call none reason=''"
            << "";
        QTest::newRow("call failed") << QVariantMap{{"type", "callState"}, {"state", "FAILED"}, {"reason", "Busy Here"}}
                                     << "call failed reason='Busy Here'"
                                     << "";
        QTest::newRow("incoming without from")
            << QVariantMap{{"type", "incomingCall"}} << "incoming from='' account=none"
            << "";
        QTest::newRow("incoming with account")
            << QVariantMap{{"type", "incomingCall"}, {"from", "\"A\" <sip:1@h>"}, {"accountId", "org1"}}
            << "incoming from='\"A\" <sip:1@h>' account='org1'"
            << "";
        QTest::newRow("transfer fraction code")
            << QVariantMap{{"type", "transferStatus"}, {"code", 202.0}} << "transfer code=202 final=false"
            << "";
        QTest::newRow("transfer fraction code cut")
            << QVariantMap{{"type", "transferStatus"}, {"code", 486.7}} << "transfer code=486 final=false"
            << "";
        QTest::newRow("transfer unsigned code")
            << QVariantMap{{"type", "transferStatus"}, {"code", quint64(202)}} << "transfer code=202 final=false"
            << "";
        QTest::newRow("transfer final") << QVariantMap{{"type", "transferStatus"}, {"code", 486}, {"final", true}}
                                        << "transfer code=486 final=true"
                                        << "";
        QTest::newRow("log") << QVariantMap{{"type", "log"}, {"message", "hello"}} << "log 'hello'"
                             << "";
        // An unknown type gives an event, not an exception, and its raw map still holds the type
        // key.
        QTest::newRow("unknown type kept whole") << QVariantMap{{"type", "presence"}, {"x", 1}} << "unknown keys=type,x"
                                                 << "unknown SIP event type: \"presence\"";
    }
    void table()
    {
        QFETCH(QVariantMap, map);
        QFETCH(QString, expected);
        QFETCH(QString, logLine);
        QCOMPARE(describe(SipEvent::fromMap(map)), expected);
        const QStringList logged = DebugLogger::instance().recentForTests();
        // An empty logLine stands for an empty list; QStringList{""} would hold one entry and
        // never match.
        if (logLine.isEmpty()) {
            QCOMPARE(logged, QStringList());
        } else {
            QCOMPARE(logged, QStringList{logLine});
        }
    }

    void wrongTypesFail_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::newRow("type not text") << QVariantMap{{"type", 3}};
        QTest::newRow("type absent") << QVariantMap{{"state", "REGISTERED"}};
        // QVariant could turn "401" into 401 by itself, so this row keeps the parser from relying
        // on such a conversion.
        QTest::newRow("code as text") << QVariantMap{
            {"type", "registrationState"}, {"state", "FAILED"}, {"code", "401"}};
        // With state missing too, a finished parse would log an unknown state. The log must stay
        // empty here, so the field types have to be checked before that line is written.
        QTest::newRow("status as bool") << QVariantMap{{"type", "registrationState"}, {"status", true}};
        QTest::newRow("state not text") << QVariantMap{{"type", "callState"}, {"state", 1}};
        QTest::newRow("reason not text") << QVariantMap{{"type", "callState"}, {"reason", QStringList{"x"}}};
        QTest::newRow("call account id not text") << QVariantMap{{"type", "callState"}, {"accountId", 5}};
        QTest::newRow("registration account id not text")
            << QVariantMap{{"type", "registrationState"}, {"accountId", 5}};
        QTest::newRow("from not text") << QVariantMap{{"type", "incomingCall"}, {"from", 42}};
        QTest::newRow("final not bool") << QVariantMap{{"type", "transferStatus"}, {"final", "true"}};
        QTest::newRow("message not text") << QVariantMap{{"type", "log"}, {"message", 1.5}};
        QTest::newRow("code not finite") << QVariantMap{{"type", "transferStatus"}, {"code", qInf()}};
        // A number outside what the field holds is refused, never wrapped or clamped.
        QTest::newRow("code beyond int") << QVariantMap{{"type", "transferStatus"}, {"code", qint64(1) << 31}};
        // Read as a signed 64-bit value this is -1, which fits an int, so a range check made after
        // such a cast would miss it.
        QTest::newRow("code, largest unsigned")
            << QVariantMap{{"type", "transferStatus"}, {"code", std::numeric_limits<quint64>::max()}};
        // -3000000000 lies below the int minimum of -2147483648. Casting such a double to int is
        // undefined in C++, so the range check has to come before the cast.
        QTest::newRow("status below int") << QVariantMap{{"type", "registrationState"}, {"status", -3e9}};
    }
    void wrongTypesFail()
    {
        QFETCH(QVariantMap, map);
        QVERIFY_THROWS_EXCEPTION(SipEventFormatError, SipEvent::fromMap(map));
        // A malformed event leaves no half-parsed trace in the log.
        QCOMPARE(DebugLogger::instance().recentForTests(), QStringList());
    }
};
APP_TEST(TestSipEvent);

#include "test_sip_event.moc"
