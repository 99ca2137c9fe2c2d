/*
 * Checks how a QVariant becomes a 64-bit integer, first through SipMapValue::integer and then
 * through SipArguments. The rows of numbers_data() feed numbers(), which keeps two results apart:
 * whether the variant holds a numeric type, and whether it yields an integer within the given
 * bounds. A number that is too large, or whose fraction is refused, is still a number but has no
 * value. The last two methods check that a command argument with no such value ends in a
 * NativeChannelError with an exact text.
 */
#include "test_registry.h"

#include "platform/sip_channel_contract.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
// Held as qint64 because the min and max columns are qint64 and QTest wants each streamed value to
// have its column's exact type.
constexpr qint64 intMin = std::numeric_limits<int>::min();
constexpr qint64 intMax = std::numeric_limits<int>::max();
} // namespace

// The one reading of a number that crosses the SIP channel, for the commands and the events.
class TestSipMapValues : public QObject {
    Q_OBJECT
private slots:
    void numbers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("cutOff");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<bool>("isNumber");
        // An invalid QVariant: no integer.
        QTest::addColumn<QVariant>("expected");
        const QVariant none;
        QTest::newRow("int in range") << QVariant(5) << false << qint64(0) << qint64(10) << true << QVariant(qint64(5));
        QTest::newRow("int below the range") << QVariant(-1) << false << qint64(0) << qint64(10) << true << none;
        QTest::newRow("64-bit beyond int") << QVariant(qint64(intMax) + 1) << true << intMin << intMax << true << none;
        QTest::newRow("64-bit below int") << QVariant(qint64(intMin) - 1) << true << intMin << intMax << true << none;
        QTest::newRow("unsigned in range")
            << QVariant(quint64(7)) << false << int64Min << int64Max << true << QVariant(qint64(7));
        // A plain cast to qint64 would give -1, which lies inside these bounds, so the check has
        // to come before the conversion.
        QTest::newRow("unsigned largest")
            << QVariant(std::numeric_limits<quint64>::max()) << false << int64Min << int64Max << true << none;
        QTest::newRow("unsigned 2^63") << QVariant(quint64(1) << 63) << false << int64Min << int64Max << true << none;
        // The value is 2147483648; squeezed into an int it would become -2147483648, which equals
        // intMin and would pass.
        QTest::newRow("unsigned 32-bit beyond int")
            << QVariant(uint(intMax) + 1) << true << intMin << intMax << true << none;
        QTest::newRow("whole double") << QVariant(202.0) << false << int64Min << int64Max << true
                                      << QVariant(qint64(202));
        QTest::newRow("fraction refused") << QVariant(2.9) << false << int64Min << int64Max << true << none;
        QTest::newRow("fraction cut") << QVariant(2.9) << true << int64Min << int64Max << true << QVariant(qint64(2));
        // Rounding down would give -3 here; cutting drops the fraction and gives -2.
        QTest::newRow("negative fraction cut toward zero")
            << QVariant(-2.9) << true << int64Min << int64Max << true << QVariant(qint64(-2));
        QTest::newRow("double beyond 64 bits") << QVariant(1e19) << false << int64Min << int64Max << true << none;
        QTest::newRow("double below 64 bits") << QVariant(-1e19) << true << int64Min << int64Max << true << none;
        // int64Max has no exact double and rounds up to 2^63, so a "not greater than the maximum"
        // test done in doubles would let this value in.
        QTest::newRow("double 2^63") << QVariant(9223372036854775808.0) << false << int64Min << int64Max << true
                                     << none;
        QTest::newRow("double beyond int, cut") << QVariant(3e9) << true << intMin << intMax << true << none;
        // The bounds apply to the cut value: 2147483647.5 is above intMax, but it is cut to
        // 2147483647, which fits.
        QTest::newRow("double at the top of int")
            << QVariant(2147483647.5) << true << intMin << intMax << true << QVariant(intMax);
        QTest::newRow("infinity") << QVariant(qInf()) << true << int64Min << int64Max << true << none;
        // NaN compares false with both bounds, so a test for "below min or above max" alone would
        // not catch it.
        QTest::newRow("not a number") << QVariant(qQNaN()) << true << int64Min << int64Max << true << none;
        QTest::newRow("float") << QVariant(3.0f) << false << int64Min << int64Max << true << QVariant(qint64(3));
        // QVariant itself would convert "5" to 5 and true to 1; the type decides here, so neither
        // counts as a number.
        QTest::newRow("text") << QVariant(QStringLiteral("5")) << true << int64Min << int64Max << false << none;
        QTest::newRow("boolean") << QVariant(true) << true << int64Min << int64Max << false << none;
        QTest::newRow("absent") << QVariant() << true << int64Min << int64Max << false << none;
    }
    void numbers()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, cutOff);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(bool, isNumber);
        QFETCH(QVariant, expected);
        const SipMapValue::Number n = SipMapValue::integer(
            value, cutOff ? SipMapValue::Fraction::cutOff : SipMapValue::Fraction::refused, min, max);
        QCOMPARE(n.isNumber, isNumber);
        // Must precede the dereference below: QCOMPARE leaves the method on a mismatch, so an
        // empty optional is never read.
        QCOMPARE(n.value.has_value(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(*n.value, expected.toLongLong());
        }
    }

    // A command's number outside what a 64-bit integer holds is refused as no integer, not wrapped
    // into one that a range check might take.
    void commandRefusesAnOutOfRangeNumber_data()
    {
        QTest::addColumn<QVariant>("port");
        QTest::newRow("largest unsigned") << QVariant(std::numeric_limits<quint64>::max());
        // The low bits are 5060, so narrowing this to 32 bits would leave a believable port
        // number.
        QTest::newRow("unsigned wrapping to a port") << QVariant(quint64(1) << 63 | quint64(5060));
        QTest::newRow("double beyond 64 bits") << QVariant(1e19);
        QTest::newRow("double 2^63") << QVariant(9223372036854775808.0);
    }
    void commandRefusesAnOutOfRangeNumber()
    {
        QFETCH(QVariant, port);
        const std::optional<QVariantMap> map = QVariantMap{{QStringLiteral("serverPort"), port}};
        const SipArguments arguments(QStringLiteral("initialize"), map);
        try {
            const qint64 read = arguments.integer(QStringLiteral("serverPort"));
            // Reached only when nothing was thrown; the message shows which integer the value was
            // turned into.
            QFAIL(qPrintable(QStringLiteral("read as %1").arg(read)));
        } catch (const NativeChannelError &e) {
            QCOMPARE(
                e.textForm(),
                QStringLiteral("NativeChannelError(INVALID_ARGUMENTS, initialize: \"serverPort\" must be a integer)"));
        }
    }
};

APP_TEST(TestSipMapValues);

#include "test_sip_map_values.moc"
