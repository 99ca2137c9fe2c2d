/*
 * Checks the base layer: observable values, a queue of coroutine steps, timers, coroutines guarded
 * by an owner's lifetime, JSON reading, and two small text rules. The classes that deal with time
 * switch to virtual time in init(), so delays and timers run only as far as Clock::advance() takes
 * them. Waiter, Attempter and the step coroutines are props for TestWhileAlive: an owner waits for
 * a step, the test destroys the owner at a chosen moment, and a list outside the owner shows
 * whether its code ran on. The JSON tables send one value through several readers and compare what
 * each accepts.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "base/enum_names.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/observable.h"
#include "base/outside_number.h"
#include "base/serial_queue.h"
#include "base/task_util.h"
#include "base/text_forms.h"

#include <QTest>
#include <QVariant>

#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

class TestObservable : public QObject {
    Q_OBJECT
private slots:
    // set() is silent when the value stays the same, while publish() notifies regardless. Of the
    // three set() calls only the first set(2) counts, and publish(2) makes it two; listen() itself
    // does not call the listener.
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

    // The QObject given to listen() bounds the life of the callback. The first raise() is heard;
    // after listener is destroyed the second still moves the value to 2 but calls nothing, so
    // calls stays at 1.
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

    // Were the steps to overlap, c with no delay would end first. In the queue a runs from 0 to
    // 50, b from 50 to 60 and c after that, so each start follows the end before it.
    void stepsRunOneAtATimeInOrder()
    {
        SerialQueue queue;
        std::vector<QString> events;
        auto step = [&](QString name, int ms) {
            // name and ms are captured by value because the steps behind the first start after
            // step() has returned. The coroutine reads them from the lambda object, so the queue
            // has to keep that object until the step ends.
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
        // The running step counts as pending, as do the two that wait for it.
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

    // The error belongs to the caller of the failing step alone: awaiting failing brings it out,
    // while next still runs and returns 7.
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

    // The periodic timer is due at 15000, 30000 and 45000, the single shot at 20000. The last
    // advance covers 15000 to 45000 in one go, yet order records "1": the single shot runs between
    // the first and second tick, not after all the ticks.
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
        // The lambda is called on the spot and its object dies with the statement. It captures
        // nothing, so the coroutine needs nothing from it after the delay.
        fireAndForget(QStringLiteral("job"), []() -> QCoro::Task<> {
            co_await delay(1);
            throw AppException(QStringLiteral("late failure"));
        }());
        Clock::advance(1);
        QCOMPARE(seen, QStringList({"job|Exception: late failure"}));
        // The sink refers to the local seen, so it has to go before the test returns.
        setUncaughtErrorSink({});
    }
};

// A screen's logic in miniature: it waits for a step, then touches its own members.
class Waiter : public QObject {
public:
    // Kept outside the owner, so a resumed dead owner would still show here.
    explicit Waiter(QStringList &done) : done(done) {}
    QStringList &done;

    // If the owner is gone, neither the rest of the try block, nor the handler, nor the last line
    // may run, since each reads done through the dead object. ObjectGone leaves the co_await
    // instead, which works only while the handler for std::exception does not take it.
    QCoro::Task<> waitThenRecord(int ms, bool fail)
    {
        try {
            const int value = co_await whileAlive(this, step(ms, fail));
            done << QString::number(value);
        } catch (const std::exception &e) {
            done << errorText(e);
        }
        done << QStringLiteral("after");
    }

    // Static, so that its frame holds no pointer to a Waiter: the step runs to its end even after
    // the owner has gone, and only its outcome is dropped.
    static QCoro::Task<int> step(int ms, bool fail)
    {
        co_await delay(ms);
        if (fail) {
            throw AppException(QStringLiteral("step failed"));
        }
        co_return 7;
    }
};

// A logic object that handles the failure of its step itself, through an attempt.
class Attempter : public QObject {
public:
    explicit Attempter(QStringList &done) : done(done) {}
    QStringList &done;

    // tryWhileAlive() delivers a failure as a value instead of throwing it, so no try block is
    // needed: attempt tests true with a value inside, or false with the exception in error(). A
    // gone owner is not such an outcome; it ends the coroutine at the co_await and the list stays
    // untouched.
    QCoro::Task<> attemptValue(QCoro::Task<int> step)
    {
        const auto attempt = co_await tryWhileAlive(this, std::move(step));
        done << (attempt ? QString::number(*attempt) : errorText(attempt.error()));
    }

    QCoro::Task<> attemptVoid(QCoro::Task<> step)
    {
        const auto attempt = co_await tryWhileAlive(this, std::move(step));
        done << (attempt ? QStringLiteral("done") : errorText(attempt.error()));
    }
};

// The ways a step can end: with 7, with an AppException, or with ObjectGone, as when the step was
// itself guarded by another owner that has died.
enum class StepEnd { value, failure, ownerGone };

// Waits 10 ms, calls atAnswer and only then returns or throws. That lets a test destroy the
// awaiting owner at the last moment, when the step has its answer but the owner's coroutine has
// not resumed. Both parameters are taken by value, as the coroutine outlives the call that made
// it.
QCoro::Task<int> answeringStep(StepEnd end, std::function<void()> atAnswer)
{
    co_await delay(10);
    // Calling an empty std::function throws std::bad_function_call, so the rows without a callback
    // must skip it.
    if (atAnswer) {
        atAnswer();
    }
    if (end == StepEnd::failure) {
        throw AppException(QStringLiteral("step failed"));
    }
    if (end == StepEnd::ownerGone) {
        throw ObjectGone{};
    }
    co_return 7;
}

// Drops the value but lets exceptions through, so each StepEnd works for a Task<> too.
QCoro::Task<> voidStep(StepEnd end, std::function<void()> atAnswer)
{
    co_await answeringStep(end, std::move(atAnswer));
}

Q_DECLARE_METATYPE(StepEnd)

template <typename T>
bool endsWithObjectGone(QCoro::Task<T> task)
{
    // Only ObjectGone gives true. A normal end gives false, and another exception passes on to the
    // test instead of being taken for a quiet end.
    try {
        (void)TestEnv::await(std::move(task));
    } catch (const ObjectGone &) {
        return true;
    }
    return false;
}

class TestWhileAlive : public QObject {
    Q_OBJECT
private slots:
    void init() { Clock::useVirtualTime(); }
    // The sinks set below refer to locals of a test. Removing them here also covers a test that
    // returned early at a failed check.
    void cleanup() { setUncaughtErrorSink({}); }

    // The owner's code after the await runs only while the owner lives, whether the step
    // succeeded or failed; a gone owner ends the coroutine without an error anywhere.
    void resumesOnlyWhileTheOwnerLives_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<QStringList>("done");
        QTest::newRow("alive, value") << false << false << QStringList({"7", "after"});
        QTest::newRow("alive, failure") << true << false << QStringList({"Exception: step failed", "after"});
        QTest::newRow("gone, value") << false << true << QStringList();
        QTest::newRow("gone, failure") << true << true << QStringList();
    }
    void resumesOnlyWhileTheOwnerLives()
    {
        QFETCH(bool, fail);
        QFETCH(bool, destroy);
        QFETCH(QStringList, done);
        QStringList reported;
        setUncaughtErrorSink([&](const QString &label, std::exception_ptr) { reported << label; });
        QStringList recorded;
        auto owner = std::make_unique<Waiter>(recorded);
        // A QCoro task runs at once up to its first suspension, so the coroutine already waits in
        // the step's delay when this returns. Destroying the owner after it therefore leaves a
        // suspended coroutine with a dangling this.
        fireAndForget(QStringLiteral("waiter"), owner->waitThenRecord(10, fail));
        if (destroy) {
            owner.reset();
        }
        Clock::advance(10);
        QCOMPARE(recorded, done);
        QCOMPARE(reported, QStringList());
    }

    // Also an attempt whose step failed: the error of a gone owner is no one's to handle.
    void awaitingCoroutineSeesObjectGone()
    {
        auto owner = std::make_unique<QObject>();
        auto awaited = whileAlive(owner.get(), Waiter::step(5, false));
        auto attempted = tryWhileAlive(owner.get(), answeringStep(StepEnd::failure, {}));
        owner.reset();
        // Long enough for both steps, due at 5 and 10 ms; the owner was gone before either.
        Clock::advance(10);
        QVERIFY(endsWithObjectGone(std::move(awaited)));
        QVERIFY(endsWithObjectGone(std::move(attempted)));
        QVERIFY(isObjectGone(std::make_exception_ptr(ObjectGone{})));
        QVERIFY(!isObjectGone(std::make_exception_ptr(AppException(QStringLiteral("x")))));
    }

    // The attempt yields the value or the error while the owner lives; a gone owner, or a step
    // that ended with its own owner, ends the awaiting coroutine quietly, whatever the step came to.
    void yieldsTheOutcomeOnlyWhileTheOwnerLives_data()
    {
        QTest::addColumn<bool>("isVoid");
        QTest::addColumn<StepEnd>("end");
        // When the owner is destroyed: "never"; "waiting", at 5 ms of the step's 10; or "answer",
        // from atAnswer just before the step ends.
        QTest::addColumn<QString>("destroy");
        QTest::addColumn<QStringList>("done");
        const QStringList failed{QStringLiteral("Exception: step failed")};
        QTest::newRow("value") << false << StepEnd::value << "never" << QStringList({"7"});
        QTest::newRow("error") << false << StepEnd::failure << "never" << failed;
        QTest::newRow("void, done") << true << StepEnd::value << "never" << QStringList({"done"});
        QTest::newRow("void, error") << true << StepEnd::failure << "never" << failed;
        QTest::newRow("gone while waiting, value") << false << StepEnd::value << "waiting" << QStringList();
        QTest::newRow("gone while waiting, error") << false << StepEnd::failure << "waiting" << QStringList();
        QTest::newRow("void, gone while waiting") << true << StepEnd::value << "waiting" << QStringList();
        QTest::newRow("gone at the answer, value") << false << StepEnd::value << "answer" << QStringList();
        QTest::newRow("void, gone at the answer, error") << true << StepEnd::failure << "answer" << QStringList();
        // Here the Attempter is alive, yet nothing is recorded: ObjectGone from the step goes on
        // through the co_await and is not handed over as the attempt's error.
        QTest::newRow("step ended with its owner") << false << StepEnd::ownerGone << "never" << QStringList();
        QTest::newRow("void step ended with its owner") << true << StepEnd::ownerGone << "never" << QStringList();
    }
    void yieldsTheOutcomeOnlyWhileTheOwnerLives()
    {
        QFETCH(bool, isVoid);
        QFETCH(StepEnd, end);
        QFETCH(QString, destroy);
        QFETCH(QStringList, done);
        QStringList reported;
        setUncaughtErrorSink([&](const QString &label, std::exception_ptr e) { reported << label + errorText(e); });
        QStringList recorded;
        auto owner = std::make_unique<Attempter>(recorded);
        std::function<void()> atAnswer;
        if (destroy == QStringLiteral("answer")) {
            // The callback takes owner by reference, because it has to reset the test's own
            // pointer. It runs inside the step, while the attempter's coroutine is suspended on
            // it.
            atAnswer = [&owner] { owner.reset(); };
        }
        if (isVoid) {
            fireAndForget(QStringLiteral("attempter"), owner->attemptVoid(voidStep(end, atAnswer)));
        } else {
            fireAndForget(QStringLiteral("attempter"), owner->attemptValue(answeringStep(end, atAnswer)));
        }
        if (destroy == QStringLiteral("waiting")) {
            // Half of the step's 10 ms pass before the owner goes. The later advance(10) takes the
            // clock to 15, past the end of the step.
            Clock::advance(5);
            owner.reset();
        }
        Clock::advance(10);
        QCOMPARE(recorded, done);
        QCOMPARE(reported, QStringList());
    }

    // errorAs() answers with a pointer, or null when the error is of another type. A base class
    // matches as well, as the std::exception line shows. appError stays in a variable so that the
    // exception lives while typed is read.
    void readsTheErrorAsTheTypeAHandlerTreatsApart()
    {
        const std::exception_ptr appError = std::make_exception_ptr(AppException(QStringLiteral("refused")));
        const AppException *typed = errorAs<AppException>(appError);
        QVERIFY(typed);
        QCOMPARE(errorText(*typed), QStringLiteral("Exception: refused"));
        QVERIFY(errorAs<std::exception>(appError));
        QVERIFY(!errorAs<AppException>(std::make_exception_ptr(std::runtime_error("other"))));
        // Rethrowing an empty exception_ptr is undefined, so an empty one has to be answered
        // before any attempt to look at its type.
        QVERIFY(!errorAs<AppException>(std::exception_ptr()));
    }
};

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void nestingIsBoundedBeforeParsing_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("parses");
        QTest::newRow("one") << 1 << true;
        QTest::newRow("two") << 2 << true;
        // maxNestingDepth itself is still accepted; the first depth refused is one more.
        QTest::newRow("just under the limit") << json::maxNestingDepth << true;
        QTest::newRow("one past the limit") << json::maxNestingDepth + 1 << false;
        QTest::newRow("30000 deep") << 30000 << false;
    }
    void nestingIsBoundedBeforeParsing()
    {
        QFETCH(int, depth);
        QFETCH(bool, parses);
        // The outer object counts as one level and the lists make up the rest: depth 3 gives
        // {"message":[[]]}, depth 1 a plain 0.
        const QByteArray inner = depth > 1 ? QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') : "0";
        const QByteArray text = "{\"message\":" + inner + "}";
        QCOMPARE(json::withinNestingLimit(text), parses);
        QCOMPARE(json::parseOrdered(text).has_value(), parses);
        if (parses) {
            QCOMPARE(json::textForm(*json::parseOrdered(text)).count(QLatin1Char('[')), depth - 1);
        } else {
            QVERIFY_THROWS_EXCEPTION(json::FormatError, json::parseOrderedOrThrow(text));
        }
    }

    void bracketsInTextsAreNoNesting()
    {
        // The value holds 1000 opening brackets, an escaped quote and a brace, 1002 characters
        // once read. A scan that took the escaped quote for the end of the text would count the
        // brace after it as nesting.
        const QByteArray text = "{\"a\":\"" + QByteArray(1000, '[') + "\\\"{\"}";
        QVERIFY(json::withinNestingLimit(text));
        QCOMPARE(json::parseOrdered(text)->at("a").get<std::string>().size(), size_t(1002));
    }

    void textFormStopsAtTheLimit()
    {
        // Built by hand, as the parser would refuse such depth. The loop wraps the first list
        // maxNestingDepth + 10 times, which makes maxNestingDepth + 11 lists; textForm() opens
        // maxNestingDepth of them and writes "..." for the rest.
        nlohmann::ordered_json deep = nlohmann::ordered_json::array();
        for (int i = 0; i < json::maxNestingDepth + 10; ++i) {
            nlohmann::ordered_json outer = nlohmann::ordered_json::array();
            outer.push_back(std::move(deep));
            deep = std::move(outer);
        }
        const QString form = json::textForm(deep);
        QCOMPARE(form.count(QLatin1Char('[')), json::maxNestingDepth);
        QVERIFY(form.contains(QStringLiteral("...")));
    }

    void truncationStaysInRange_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("fraction") << 2.9 << std::optional<qint64>(2);
        QTest::newRow("negative fraction") << -2.9 << std::optional<qint64>(-2);
        QTest::newRow("lowest") << -9223372036854775808.0 << std::optional<qint64>(std::numeric_limits<qint64>::min());
        // The largest qint64, 2^63 - 1, has no double of its own and rounds up to 2^63. A "less or
        // equal" check against that rounded limit would let this value through to a cast that
        // overflows.
        QTest::newRow("2^63") << 9223372036854775808.0 << std::optional<qint64>();
        QTest::newRow("1e300") << 1e300 << std::optional<qint64>();
        QTest::newRow("-1e300") << -1e300 << std::optional<qint64>();
        // Converting infinity or NaN to an integer type is undefined in C++, so both must be
        // refused before the cast.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << std::optional<qint64>();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << std::optional<qint64>();
    }
    void truncationStaysInRange()
    {
        QFETCH(double, value);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(json::truncatedToInteger(value), expected);
    }

    void enumNamesReadBackWithAFallback()
    {
        enum class Mode { first, second, third };
        // third is missing from the table, which brings out both fallbacks: nameOf() uses the
        // first entry, while fromName() uses the value its caller passes.
        const EnumNames<Mode> names("Mode", {{Mode::first, "first"}, {Mode::second, "secondName"}});
        QCOMPARE(names.nameOf(Mode::second), QStringLiteral("secondName"));
        // A value the table does not list is written as its first entry.
        QCOMPARE(names.nameOf(Mode::third), QStringLiteral("first"));
        QCOMPARE(names.fromName(QStringLiteral("secondName")), std::optional<Mode>(Mode::second));
        // Names compare exactly.
        QCOMPARE(names.fromName(QStringLiteral("SECONDNAME"), Mode::third), Mode::third);
        // Put together from the title given to the constructor and the table's name, so it ends in
        // "secondName" and not in the C++ name second.
        QCOMPARE(names.textForm(Mode::second), QStringLiteral("Mode.secondName"));
    }

    // The one table of the reading rules: each row is one JSON value, read on its own and as the
    // member "v" of an object, by each rule. A by-kind column's none means the strict reader
    // refuses the value (unless it is null, which reads as absent) and the tolerant one reads it
    // as absent.
    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("text");          // asString, Fields::text
        QTest::addColumn<QVariant>("integer");       // asInteger, Fields::integer
        QTest::addColumn<QVariant>("truncated");     // asTruncatedNumber, Fields::truncatedNumber
        QTest::addColumn<QVariant>("boolean");       // Fields::boolean (isTrue: true only for true)
        QTest::addColumn<QVariant>("integerOrText"); // asIntegerOrDecimalText, Fields::integerOrDecimalText
        QTest::addColumn<QVariant>("form");          // Fields::textForm
        const QVariant none;
        auto n = [](qint64 v) { return QVariant::fromValue(v); };
        auto t = [](const char *v) { return QVariant(QString::fromUtf8(v)); };
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        QTest::newRow("text") << QByteArray("\"営業\"") << t("営業") << none << none << none << none << t("営業");
        QTest::newRow("integer") << QByteArray("12") << none << n(12) << n(12) << none << n(12) << t("12");
        QTest::newRow("negative integer") << QByteArray("-3") << none << n(-3) << n(-3) << none << n(-3) << t("-3");
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << none << n(max) << n(max) << none
                                         << n(max) << t("9223372036854775807");
        QTest::newRow("lowest integer") << QByteArray("-9223372036854775808") << none << n(min) << n(min) << none
                                        << n(min) << t("-9223372036854775808");
        // 2^64 - 1 still parses as JSON, but narrowing it to qint64 would give -1, so all three
        // number columns refuse it. Only the text form keeps it.
        QTest::newRow("integer beyond int64")
            << QByteArray("18446744073709551615") << none << none << none << none << none << t("18446744073709551615");
        QTest::newRow("fraction") << QByteArray("2.9") << none << none << n(2) << none << none << t("2.9");
        QTest::newRow("negative fraction cut toward zero")
            << QByteArray("-2.9") << none << none << n(-2) << none << none << t("-2.9");
        // The kind follows the notation, not the value: written with a fraction part, 160.0 is no
        // integer to the integer rule, though truncation gives 160 and the text form keeps the
        // ".0".
        QTest::newRow("integer written as a fraction")
            << QByteArray("160.0") << none << none << n(160) << none << none << t("160.0");
        QTest::newRow("fraction beyond int64")
            << QByteArray("9.3e18") << none << none << none << none << none << t("9300000000000000000.0");
        QTest::newRow("huge negative fraction")
            << QByteArray("-1e300") << none << none << none << none << none << t("-1.0000000000000001e+300");
        // Text counts as a number only in the integerOrText column; the integer and truncated
        // rules take JSON numbers alone.
        QTest::newRow("numeric text") << QByteArray("\"42\"") << t("42") << none << none << none << n(42) << t("42");
        QTest::newRow("signed numeric text")
            << QByteArray("\"-7\"") << t("-7") << none << none << none << n(-7) << t("-7");
        QTest::newRow("plus sign") << QByteArray("\"+7\"") << t("+7") << none << none << none << n(7) << t("+7");
        QTest::newRow("numeric text with blanks around")
            << QByteArray("\" 12 \"") << t(" 12 ") << none << none << none << n(12) << t(" 12 ");
        // The blanks, here U+3000, are trimmed for the number only; the text readers keep them.
        QTest::newRow("ideographic spaces around") << QByteArray("\"\u300012\u3000\"") << t("\u300012\u3000") << none
                                                   << none << none << n(12) << t("\u300012\u3000");
        QTest::newRow("blank inside") << QByteArray("\"1 2\"") << t("1 2") << none << none << none << none << t("1 2");
        QTest::newRow("full-width digits")
            << QByteArray("\"１２\"") << t("１２") << none << none << none << none << t("１２");
        QTest::newRow("hex text") << QByteArray("\"0x10\"") << t("0x10") << none << none << none << none << t("0x10");
        QTest::newRow("exponent text") << QByteArray("\"1e3\"") << t("1e3") << none << none << none << none << t("1e3");
        QTest::newRow("fraction text") << QByteArray("\"42.0\"") << t("42.0") << none << none << none << none
                                       << t("42.0");
        // One more than the largest qint64; the number is refused instead of being clipped to the
        // limit.
        QTest::newRow("numeric text beyond int64") << QByteArray("\"9223372036854775808\"") << t("9223372036854775808")
                                                   << none << none << none << none << t("9223372036854775808");
        QTest::newRow("sign alone") << QByteArray("\"-\"") << t("-") << none << none << none << none << t("-");
        QTest::newRow("empty text") << QByteArray("\"\"") << t("") << none << none << none << none << t("");
        QTest::newRow("true") << QByteArray("true") << none << none << none << QVariant(true) << none << t("true");
        QTest::newRow("false") << QByteArray("false") << none << none << none << QVariant(false) << none << t("false");
        // Even the text form is absent for a null member, whereas a null inside a list is written
        // out, as the next row shows.
        QTest::newRow("null reads as absent") << QByteArray("null") << none << none << none << none << none << none;
        QTest::newRow("list") << QByteArray("[1, \"a\", null]") << none << none << none << none << none
                              << t("[1, a, null]");
        QTest::newRow("object in order") << QByteArray("{\"b\": 1, \"a\": [2]}") << none << none << none << none << none
                                         << t("{b: 1, a: [2]}");
    }
    void readingRules()
    {
        QFETCH(QByteArray, value);
        QFETCH(QVariant, text);
        QFETCH(QVariant, integer);
        QFETCH(QVariant, truncated);
        QFETCH(QVariant, boolean);
        QFETCH(QVariant, integerOrText);
        QFETCH(QVariant, form);
        const auto v = json::parseOrdered(value);
        QVERIFY(v.has_value());
        const auto object = *json::parseOrdered("{\"v\":" + value + "}");
        auto asVariant = [](const auto &read) { return read ? QVariant::fromValue(*read) : QVariant(); };
        QCOMPARE(asVariant(json::asString(*v)), text);
        QCOMPARE(asVariant(json::asInteger(*v)), integer);
        QCOMPARE(asVariant(json::asTruncatedNumber(*v)), truncated);
        QCOMPARE(asVariant(json::asIntegerOrDecimalText(*v)), integerOrText);

        const json::Fields strict(object);
        const auto tolerant = json::Fields::tolerant(object);
        const bool present = !v->is_null();
        // Runs one reader on both Fields objects. For 12 read as text, the tolerant one gives
        // nothing and the strict one throws FormatError; for null both give nothing. A failed
        // check leaves only this lambda, so the readers after it still run.
        auto byKind = [&](auto read, const QVariant &expected) {
            QCOMPARE(asVariant(read(tolerant)), expected);
            if (present && !expected.isValid()) {
                QVERIFY_THROWS_EXCEPTION(json::FormatError, read(strict));
            } else {
                QCOMPARE(asVariant(read(strict)), expected);
            }
        };
        byKind([](const json::Fields &f) { return f.text("v"); }, text);
        byKind([](const json::Fields &f) { return f.integer("v"); }, integer);
        byKind([](const json::Fields &f) { return f.truncatedNumber("v"); }, truncated);
        byKind([](const json::Fields &f) { return f.boolean("v"); }, boolean);
        // isTrue() does not throw for another kind even on strict Fields; it is false for all but
        // a JSON true.
        QCOMPARE(strict.isTrue("v"), boolean == QVariant(true));
        // These two rules accept several kinds, so a value they cannot read is absent even for the
        // strict reader, and they are checked outside byKind: "1 2" gives no number and no
        // exception.
        QCOMPARE(asVariant(strict.integerOrDecimalText("v")), integerOrText);
        QCOMPARE(asVariant(strict.textForm("v")), form);
        QCOMPARE(asVariant(tolerant.textForm("v")), form);
    }

    void numbersGivenAsPlainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("number");
        QTest::newRow("digits") << "160" << QVariant::fromValue(qint64(160));
        QTest::newRow("tab and newline around") << "\t20\n" << QVariant::fromValue(qint64(20));
        QTest::newRow("minus zero") << "-0" << QVariant::fromValue(qint64(0));
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("blank") << "  " << QVariant();
        QTest::newRow("trailing letters") << "12abc" << QVariant();
        // QChar::isDigit() accepts this character, so a reader built on that alone would let it
        // in; only ASCII digits count.
        QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("٣") << QVariant();
    }
    void numbersGivenAsPlainText()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, number);
        const auto read = json::decimalInteger(text);
        QCOMPARE(read ? QVariant::fromValue(*read) : QVariant(), number);
    }

    void fieldReaderRules()
    {
        const auto doc = *json::parseOrdered(R"({"blank":"  ","name":" A ","n":12,"t":"12","f":1.5,"u":null})");
        const json::Fields fields(doc);
        // The text is two blanks, empty after trimming. Empty::keep returns the empty text, while
        // Empty::absent treats it as if the key were missing.
        QCOMPARE(fields.trimmedTextForm("blank", json::Fields::Empty::keep), std::optional<QString>(QString()));
        QCOMPARE(fields.trimmedTextForm("blank", json::Fields::Empty::absent), std::optional<QString>());
        QCOMPARE(fields.trimmedTextForm("name", json::Fields::Empty::absent), std::optional<QString>("A"));
        QCOMPARE(fields.integerOrDecimalText("n"), std::optional<qint64>(12));
        QCOMPARE(fields.integerOrDecimalText("t"), std::optional<qint64>(12));
        QCOMPARE(fields.integerOrDecimalText("f"), std::optional<qint64>());
        QCOMPARE(fields.text("u"), std::optional<QString>());
        QCOMPARE(fields.truncatedNumber("f"), std::optional<qint64>(1));
        // A strict read of another kind goes to the record's own refusal.
        QString refused;
        // The handler gets the key and the kind the caller asked for, not the one found: text("n")
        // on the number 12 names the text kind. It throws, so the reader never has to supply a
        // value.
        const json::Fields strict(doc, [&refused](const char *key, json::Kind kind) {
            refused = QLatin1String(key) + QLatin1Char(' ') + json::kindName(kind);
            throw AppException(refused);
        });
        QVERIFY_THROWS_EXCEPTION(AppException, strict.text("n"));
        QCOMPARE(refused, QStringLiteral("n 文字列"));
        QVERIFY_THROWS_EXCEPTION(AppException, strict.integer("f"));
        QCOMPARE(refused, QStringLiteral("f 整数"));
        QVERIFY_THROWS_EXCEPTION(json::FormatError, fields.boolean("n"));
    }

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
        // A value of any kind, as QJsonDocument reads it inside a list.
        const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]");
        // QJsonDocument accepts only an object or a list at the top, which is why 160 is read as
        // [160].
        QVERIFY(document.isArray());
        const QJsonValue v = document.array().at(0);
        QCOMPARE(json::isInteger(v), integer);
        QCOMPARE(json::textForm(v), form);
    }

    void orderedParseKeepsKindAndKeyOrder()
    {
        const auto j = json::parseOrdered(R"({"z":160.0,"a":160,"m":[1]})");
        QVERIFY(j.has_value());
        QVERIFY(j->at("z").is_number_float());
        QVERIFY(j->at("a").is_number_integer());
        // z was written first; a container sorted by key would start with a.
        QCOMPARE(QString::fromStdString(j->begin().key()), QStringLiteral("z"));
        QVERIFY(!json::parseOrdered("{oops").has_value());
    }

    void truncation()
    {
        QCOMPARE(json::asTruncatedNumber(*json::parseOrdered("2.9")).value(), 2);
        QVERIFY(!json::asInteger(*json::parseOrdered("2.9")).has_value());
        // Empty input is not JSON and gives no value, whereas [] parses, so a caller that needs an
        // object has to test the kind itself.
        QVERIFY(!json::parseOrdered("").has_value());
        QVERIFY(!json::parseOrdered("[]")->is_object());
    }
};

// The outside-number rule every caller shares (dial pad, directory, room outside call, fax
// destination, numbers found in messages): a 0 and 9 or 10 ASCII digits, nothing before or after.
class TestOutsideNumber : public QObject {
    Q_OBJECT
private slots:
    void outsideNumberRule_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("10 digits") << "0312345678" << true;
        QTest::newRow("11 digits") << "09012345678" << true;
        QTest::newRow("9 digits") << "031234567" << false;
        QTest::newRow("no leading 0") << "312345678" << false;
        // The row above fails on its length too; with ten digits only the first digit can be at
        // fault.
        QTest::newRow("10 digits not starting with 0") << "3123456789" << false;
        QTest::newRow("12 digits") << "031234567890" << false;
        // In a regular expression "$" also matches before a final newline, so a rule that ends
        // that way would accept this number.
        QTest::newRow("trailing newline") << "0312345678\n" << false;
        QTest::newRow("blank before") << " 0312345678" << false;
        QTest::newRow("hyphens") << "03-1234-5678" << false;
        QTest::newRow("country code") << "+81312345678" << false;
        // This row and the next hold a zero and nine more Unicode digits, so only the demand for
        // ASCII refuses them.
        QTest::newRow("full-width digits") << QString::fromUtf8("０３１２３４５６７８") << false;
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٠٣١٢٣٤٥٦٧٨") << false;
        QTest::newRow("hash inside") << "03123#5678" << false;
        QTest::newRow("empty") << "" << false;
    }
    void outsideNumberRule()
    {
        QFETCH(QString, number);
        QFETCH(bool, accepted);
        QCOMPARE(isOutsideNumber(number), accepted);
    }
};

// The call timers' "mm:ss": minutes are not capped at 59 and widen past 99; a negative duration
// keeps the sign in each part (the room call banner clamps before it asks).
class TestMinutesSeconds : public QObject {
    Q_OBJECT
private slots:
    void minutesSecondsText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00";
        QTest::newRow("under a minute") << 9 << "00:09";
        QTest::newRow("one minute") << 60 << "01:00";
        QTest::newRow("minute and seconds") << 65 << "01:05";
        // 99 * 60 + 59; one second more gives 100 minutes, and the field grows to three digits
        // instead of wrapping.
        QTest::newRow("last two-digit minute") << 5999 << "99:59";
        QTest::newRow("three-digit minutes") << 6000 << "100:00";
        // C++ division cuts toward zero, so -65 / 60 is -1 and -65 % 60 is -5. Each part already
        // has two characters, so no zero is added.
        QTest::newRow("negative") << -65 << "-1:-5";
    }
    void minutesSecondsText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        // The slot of the same name hides the free function inside this class, so the leading ::
        // is needed to reach it.
        QCOMPARE(::minutesSecondsText(seconds), text);
    }
};

APP_TEST(TestObservable);
APP_TEST(TestSerialQueue);
APP_TEST(TestClockAndTasks);
APP_TEST(TestWhileAlive);
APP_TEST(TestJson);
APP_TEST(TestOutsideNumber);
APP_TEST(TestMinutesSeconds);

#include "test_base.moc"
