#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "base/json_util.h"
#include "base/observable.h"
#include "base/serial_queue.h"
#include "base/task_util.h"

#include <QTest>

#include <vector>

class TestObservable : public QObject {
    Q_OBJECT
private slots:
    void setNotifiesOnlyOnChange()
    {
        Observable<int> value(1);
        int calls = 0;
        QObject listener;
        value.listen(&listener, [&] { ++calls; });
        value.set(1);
        value.set(2);
        value.set(2);
        QCOMPARE(calls, 1);
        value.publish(2);
        QCOMPARE(calls, 2);
    }

    void listenerDestroyedDisconnects()
    {
        Counter counter;
        int calls = 0;
        {
            QObject listener;
            counter.listen(&listener, [&] { ++calls; });
            counter.raise();
        }
        counter.raise();
        QCOMPARE(calls, 1);
        QCOMPARE(counter.value(), 2);
    }

    void listenersRunInConnectOrder()
    {
        Counter counter;
        QObject a;
        QObject b;
        QStringList order;
        counter.listen(&a, [&] { order << "a"; });
        counter.listen(&b, [&] { order << "b"; });
        counter.raise();
        QCOMPARE(order, QStringList({"a", "b"}));
    }
};

class TestSerialQueue : public QObject {
    Q_OBJECT
private slots:
    void init() { Clock::useVirtualTime(); }

    void stepsRunOneAtATimeInOrder()
    {
        SerialQueue queue;
        std::vector<QString> events;
        auto step = [&](QString name, int ms) {
            return queue.run([&events, name, ms]() -> QCoro::Task<int> {
                events.push_back(name + ":start");
                co_await delay(ms);
                events.push_back(name + ":end");
                co_return ms;
            });
        };
        auto a = step("a", 50);
        auto b = step("b", 10);
        auto c = step("c", 0);
        QCOMPARE(queue.pending(), 3);
        Clock::advance(50);
        Clock::advance(10);
        Clock::advance(0);
        QCOMPARE(TestEnv::await(std::move(a)), 50);
        QCOMPARE(TestEnv::await(std::move(b)), 10);
        QCOMPARE(TestEnv::await(std::move(c)), 0);
        const std::vector<QString> expected{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"};
        QCOMPARE(events, expected);
        QCOMPARE(queue.pending(), 0);
    }

    void aFailedStepDoesNotBlockTheNext()
    {
        SerialQueue queue;
        auto failing = queue.run([]() -> QCoro::Task<int> {
            co_await delay(5);
            throw AppException(QStringLiteral("boom"));
        });
        auto next = queue.run([]() -> QCoro::Task<int> { co_return 7; });
        Clock::advance(5);
        QCOMPARE(TestEnv::awaitError(std::move(failing)).value_or(QString()), QStringLiteral("Exception: boom"));
        QCOMPARE(TestEnv::await(std::move(next)), 7);
    }
};

class TestClockAndTasks : public QObject {
    Q_OBJECT
private slots:
    void init() { Clock::useVirtualTime(); }

    void virtualTimersFireInDueOrder()
    {
        AppTimer periodic;
        periodic.setInterval(15000);
        int ticks = 0;
        connect(&periodic, &AppTimer::timeout, this, [&] { ++ticks; });
        periodic.start();
        AppTimer once;
        once.setSingleShot(true);
        QStringList order;
        connect(&once, &AppTimer::timeout, this, [&] { order << QString::number(ticks); });
        once.start(20000);
        Clock::advance(14999);
        QCOMPARE(ticks, 0);
        Clock::advance(1);
        QCOMPARE(ticks, 1);
        Clock::advance(30000);
        QCOMPARE(ticks, 3);
        QCOMPARE(order, QStringList({"1"}));
        QVERIFY(!once.isActive());
    }

    void unawaitedTaskErrorsReachTheSink()
    {
        QStringList seen;
        setUncaughtErrorSink([&](const QString &label, std::exception_ptr e) { seen << label + "|" + errorText(e); });
        fireAndForget(QStringLiteral("job"), []() -> QCoro::Task<> {
            co_await delay(1);
            throw AppException(QStringLiteral("late failure"));
        }());
        Clock::advance(1);
        QCOMPARE(seen, QStringList({"job|Exception: late failure"}));
        setUncaughtErrorSink({});
    }
};

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void integerVersusFraction_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<QString>("form");
        QTest::newRow("int") << QByteArray("160") << true << "160";
        // QJsonValue folds integral fractions into integers; parseOrdered keeps them apart.
        QTest::newRow("fraction zero") << QByteArray("160.0") << true << "160";
        QTest::newRow("fraction") << QByteArray("2.5") << false << "2.5";
        QTest::newRow("negative") << QByteArray("-3") << true << "-3";
        QTest::newRow("text") << QByteArray("\"7\"") << false << "7";
        QTest::newRow("bool") << QByteArray("true") << false << "true";
        QTest::newRow("null") << QByteArray("null") << false << "null";
        QTest::newRow("list") << QByteArray("[1,\"a\"]") << false << "[1, a]";
    }
    void integerVersusFraction()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, integer);
        QFETCH(QString, form);
        const auto v = json::parse(text);
        QVERIFY(v.has_value());
        QCOMPARE(json::isInteger(*v), integer);
        QCOMPARE(json::textForm(*v), form);
    }

    void orderedParseKeepsKindAndKeyOrder()
    {
        const auto j = json::parseOrdered(R"({"z":160.0,"a":160,"m":[1]})");
        QVERIFY(j.has_value());
        QVERIFY(j->at("z").is_number_float());
        QVERIFY(j->at("a").is_number_integer());
        QCOMPARE(QString::fromStdString(j->begin().key()), QStringLiteral("z"));
        QVERIFY(!json::parseOrdered("{oops").has_value());
    }

    void truncation()
    {
        QCOMPARE(json::asTruncatedInteger(*json::parse("2.9")).value(), 2);
        QVERIFY(!json::asInteger(*json::parse("2.9")).has_value());
        QVERIFY(!json::parse("").has_value());
        QVERIFY(!json::parseObject("[]").has_value());
    }
};

APP_TEST(TestObservable);
APP_TEST(TestSerialQueue);
APP_TEST(TestClockAndTasks);
APP_TEST(TestJson);

#include "test_base.moc"
