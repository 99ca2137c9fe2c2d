#include "phone/phone_parts.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "platform/preferences.h"
#include "sip/organization_caches.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString prefixPath = QStringLiteral("/api/me/organization/callerid-prefixes");
const QString roomsPath = QStringLiteral("/api/chat/room");
const QString number = QStringLiteral("0312345678");

// Prefixes as the hub and the cache hold them: "id:digits" each, in their sort order.
QString prefixList(const QStringList &entries)
{
    QStringList out;
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList idAndDigits = entries[i].split(QLatin1Char(':'));
        out << QStringLiteral(R"({"id":%1,"prefix":"%2","name":"P%1","group_id":null,"emoji":null,"sort_order":%3})")
                   .arg(idAndDigits.value(0), idAndDigits.value(1))
                   .arg(i);
    }
    return QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']');
}
QString prefixAnswer(const QStringList &entries)
{
    return QStringLiteral(R"({"prefixes":%1})").arg(prefixList(entries));
}

// The hub's room list: the ids with a phone number, then those without.
QString roomAnswer(const QList<int> &numbered, const QList<int> &plain = {})
{
    QStringList out;
    for (const int id : numbered) {
        out << QStringLiteral(R"({"id":%1,"name":"部屋%1","has_phone_number":true})").arg(id);
    }
    for (const int id : plain) {
        out << QStringLiteral(R"({"id":%1,"name":"部屋%1"})").arg(id);
    }
    return QStringLiteral(R"({"rooms":[%1]})").arg(out.join(QLatin1Char(',')));
}

QStringList digitsOf(const QList<CallerIdPrefix> &prefixes)
{
    QStringList out;
    for (const auto &p : prefixes) {
        out << p.prefix;
    }
    return out;
}

QStringList idsOf(const QList<ChatRoom> &rooms)
{
    QStringList out;
    for (const auto &r : rooms) {
        out << QString::number(r.id);
    }
    return out;
}

} // namespace

// The caller selectors on their own, over the fake hub: which selector the screen offers, the
// prefix list (the cache first, then the hub's answer) and what a chosen prefix does to the
// number, and the caller room's default across reloads of the room list.
class TestCallerSelectors : public QObject {
    Q_OBJECT
private:
    PartsFixture f;
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;

    CallerSelectors &selectors() { return f.parts->selectors; }
    void setUpFlavour(bool chat)
    {
        f.tearDown();
        SipHomeSettings settings;
        settings.sipFlavorOverride = !chat;
        f.setUp(settings);
        pointAtHub();
    }
    void pointAtHub()
    {
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 7);
    }
    static void cache(const QStringList &entries)
    {
        Preferences::instance().setString(OrganizationCaches::callerIdPrefixesKey, prefixList(entries));
    }
    void loadPrefixes(const QStringList &entries)
    {
        cache(entries);
        hub->on("GET", prefixPath).reply(200, prefixAnswer(entries).toUtf8());
        TestEnv::await(selectors().loadCallerIdPrefixes());
    }
    void loadRooms(const QString &answer)
    {
        hub->on("GET", roomsPath).reply(200, answer.toUtf8());
        TestEnv::await(selectors().loadNumberedRooms());
    }

private slots:
    void init()
    {
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        f.setUp();
        pointAtHub();
    }
    void cleanup()
    {
        f.tearDown();
        hub.reset();
    }

    // The prefix selector belongs to the SIP flavour, the room selector to the chat flavour; each
    // only with something to choose and only while no call is placed or connected.
    void whichSelectorIsShown_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("prefixes");
        QTest::addColumn<bool>("rooms"); // rooms with a phone number
        QTest::addColumn<bool>("callUnderWay");
        QTest::addColumn<bool>("prefixShown");
        QTest::addColumn<bool>("roomShown");

        QTest::newRow("sip, prefixes") << false << true << true << false << true << false;
        QTest::newRow("sip, prefixes, a call") << false << true << true << true << false << false;
        QTest::newRow("sip, no prefixes") << false << false << true << false << false << false;
        QTest::newRow("chat, rooms") << true << true << true << false << false << true;
        QTest::newRow("chat, rooms, a call") << true << true << true << true << false << false;
        QTest::newRow("chat, no numbered room") << true << true << false << false << false << false;
    }
    void whichSelectorIsShown()
    {
        QFETCH(bool, chat);
        QFETCH(bool, prefixes);
        QFETCH(bool, rooms);
        QFETCH(bool, callUnderWay);
        QFETCH(bool, prefixShown);
        QFETCH(bool, roomShown);
        setUpFlavour(chat);
        loadPrefixes(prefixes ? QStringList{"1:184"} : QStringList{});
        loadRooms(rooms ? roomAnswer({42}, {41}) : roomAnswer({}, {41}));
        QCOMPARE(selectors().showsPrefixSelector(callUnderWay), prefixShown);
        QCOMPARE(selectors().showsRoomSelector(callUnderWay), roomShown);
    }

    // The cached prefixes are offered while the hub is asked; its answer replaces them, and a
    // prefix chosen meanwhile stays chosen only while the list still holds it. Without a usable
    // answer the cache and the choice stay.
    void aRefreshKeepsTheChoiceOnlyWhileTheListHoldsIt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("fresh");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("chosen"); // the chosen prefix afterwards, "" = none

        QTest::newRow("the fresh list holds it")
            << 200 << QStringList{"2:186", "3:0"} << QStringList{"186", "0"} << "186";
        QTest::newRow("the fresh list lacks it") << 200 << QStringList{"1:184", "3:0"} << QStringList{"184", "0"} << "";
        QTest::newRow("an empty fresh list") << 200 << QStringList{} << QStringList{} << "";
        QTest::newRow("not modified") << 304 << QStringList{} << QStringList{"184", "186"} << "186";
        QTest::newRow("the hub fails") << 500 << QStringList{} << QStringList{"184", "186"} << "186";
    }
    void aRefreshKeepsTheChoiceOnlyWhileTheListHoldsIt()
    {
        QFETCH(int, status);
        QFETCH(QStringList, fresh);
        QFETCH(QStringList, shown);
        QFETCH(QString, chosen);
        cache({"1:184", "2:186"});
        hub->on("GET", prefixPath).reply(status, status == 200 ? prefixAnswer(fresh).toUtf8() : QByteArray()).hold();
        QSignalSpy changed(&selectors(), &CallerSelectors::changed);
        auto loading = selectors().loadCallerIdPrefixes();
        QVERIFY(hub->waitForHeld(1));
        QCOMPARE(digitsOf(selectors().visiblePrefixes()), (QStringList{"184", "186"}));
        QCOMPARE(changed.count(), 1);
        selectors().selectPrefix(2);

        hub->release();
        TestEnv::await(std::move(loading));
        QCOMPARE(digitsOf(selectors().visiblePrefixes()), shown);
        QCOMPARE(selectors().selectedPrefix() ? selectors().selectedPrefix()->prefix : QString(), chosen);
        QCOMPARE(selectors().applySelectedPrefix(number), chosen + number);
        QCOMPARE(selectors().showsPrefixSelector(false), !shown.isEmpty());
    }

    // The chosen prefix goes in front of the dialled number; -1 or an id the list does not hold
    // leaves the number as it is. Each choice is told.
    void aChoiceSetsWhatGoesInFrontOfTheNumber_data()
    {
        QTest::addColumn<QList<qint64>>("choices");
        QTest::addColumn<QString>("sent");
        QTest::newRow("none") << QList<qint64>{} << number;
        QTest::newRow("186") << QList<qint64>{2} << "186" + number;
        QTest::newRow("184, then 186") << QList<qint64>{1, 2} << "186" + number;
        QTest::newRow("186, then none") << QList<qint64>{2, -1} << number;
        QTest::newRow("186, then an id of no prefix") << QList<qint64>{2, 99} << number;
    }
    void aChoiceSetsWhatGoesInFrontOfTheNumber()
    {
        QFETCH(QList<qint64>, choices);
        QFETCH(QString, sent);
        loadPrefixes({"1:184", "2:186"});
        QSignalSpy changed(&selectors(), &CallerSelectors::changed);
        for (const qint64 id : choices) {
            selectors().selectPrefix(id);
        }
        QCOMPARE(changed.count(), choices.size());
        QCOMPARE(selectors().applySelectedPrefix(number), sent);
        QCOMPARE(selectors().selectedPrefix().has_value(), sent != number);
    }

    // Only rooms with a phone number are offered; the first is the default, a choice holds while
    // a reload still lists it, and an id the list does not hold changes nothing. A failed reload
    // keeps what was offered.
    void theCallerRoomDefaultsAndFollowsReloads_data()
    {
        QTest::addColumn<qint64>("choice");  // 0 = none
        QTest::addColumn<QString>("reload"); // the hub's second answer; "" = no reload, "fail" = a 500
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<qint64>("from"); // 0 = none

        QTest::newRow("the first numbered room") << qint64(0) << "" << QStringList{"42", "43"} << qint64(42);
        QTest::newRow("a choice") << qint64(43) << "" << QStringList{"42", "43"} << qint64(43);
        QTest::newRow("an id of no numbered room") << qint64(41) << "" << QStringList{"42", "43"} << qint64(42);
        QTest::newRow("a reload that still lists the choice")
            << qint64(43) << roomAnswer({44, 43}) << QStringList{"44", "43"} << qint64(43);
        QTest::newRow("a reload without the choice")
            << qint64(43) << roomAnswer({44, 42}) << QStringList{"44", "42"} << qint64(44);
        QTest::newRow("a failed reload") << qint64(43) << "fail" << QStringList{"42", "43"} << qint64(43);
        QTest::newRow("a reload without numbered rooms")
            << qint64(43) << roomAnswer({}, {41}) << QStringList{} << qint64(0);
    }
    void theCallerRoomDefaultsAndFollowsReloads()
    {
        QFETCH(qint64, choice);
        QFETCH(QString, reload);
        QFETCH(QStringList, offered);
        QFETCH(qint64, from);
        setUpFlavour(true);
        loadRooms(roomAnswer({42, 43}, {41}));
        if (choice != 0) {
            selectors().selectFromRoom(choice);
        }
        if (reload == QLatin1String("fail")) {
            hub->on("GET", roomsPath).reply(500, R"({"error":"internal"})");
            TestEnv::await(selectors().loadNumberedRooms());
        } else if (!reload.isEmpty()) {
            loadRooms(reload);
        }
        QCOMPARE(idsOf(selectors().numberedRooms()), offered);
        QCOMPARE(selectors().fromRoom() ? selectors().fromRoom()->id : qint64(0), from);
        QCOMPARE(selectors().showsRoomSelector(false), !offered.isEmpty());
    }
};

APP_TEST(TestCallerSelectors);

#include "test_caller_selectors.moc"
