/*
 * Checks that a sync time is shown in local time to the minute, whether it was stored as local or
 * UTC, and that a missing time has its own text.
 */
#include "test_env.h"
#include "test_registry.h"

#include "sip/ui/last_synced_subtitle.h"

#include <QTest>

#include <ctime>

// The subtitle is in local time: this process runs in Tokyo time.
class TestLastSyncedSubtitle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // tzset makes the C library read TZ again, so this must run before the first conversion.
        // Tokyo is UTC+9 without daylight saving.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }

    void formats_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        // The 59 seconds are cut off, not rounded up to 09:08.
        QTest::newRow("local time, padded")
            << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 59), Qt::LocalTime) << "最終同期: 2024-03-05 09:07";
        QTest::newRow("stored in UTC") << QDateTime(QDate(2024, 3, 5), QTime(0, 7), Qt::UTC)
                                       << "最終同期: 2024-03-05 09:07";
        // 15:30 plus 9 hours is 00:30, which moves day, month and year.
        QTest::newRow("UTC evening is the next local day")
            << QDateTime(QDate(2023, 12, 31), QTime(15, 30), Qt::UTC) << "最終同期: 2024-01-01 00:30";
        QTest::newRow("late evening in 24-hour form")
            << QDateTime(QDate(2024, 11, 20), QTime(23, 59), Qt::LocalTime) << "最終同期: 2024-11-20 23:59";
    }
    void formats()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QCOMPARE(formatLastSyncedSubtitle(time), expected);
    }

    void noTime() { QCOMPARE(formatLastSyncedSubtitle(std::nullopt), QStringLiteral("未同期")); }
};

APP_TEST(TestLastSyncedSubtitle);

#include "test_last_synced_subtitle.moc"
