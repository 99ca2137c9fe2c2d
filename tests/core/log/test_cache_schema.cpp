/*
 * Checks the step that discards cached ETags and prefixes when the stored cache schema version is
 * older than 3. Each test installs a fresh in-memory preferences backend that notes removals,
 * fills it with the cached keys and one unrelated entry, and then awaits the migration. The
 * outcome is read from three places: the removals noted, the values left in the preferences and
 * the log record.
 */
#include "test_env.h"
#include "test_registry.h"

#include "core/log/cache_schema.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"

#include <QTest>

namespace {

// Remembers the order of removals.
class RecordingBackend : public MemoryPreferencesBackend {
public:
    // Notes the key before passing it on, whether or not it was stored, so the list shows the
    // calls made and not just their effect.
    void remove(const QString &key) override
    {
        removed << key;
        MemoryPreferencesBackend::remove(key);
    }
    QStringList removed;
};

// The order matters: the migration test compares this list with the removals one by one, so a key
// added to the migration belongs at the same position here.
const QStringList cachedKeys = {
    QStringLiteral("caller_id_prefixes_etag_v1"), QStringLiteral("sip_sync_etag_v1"),
    QStringLiteral("sip_sync_etag_fernio_v1"),    QStringLiteral("sip_sync_etag_org_v1"),
    QStringLiteral("sip_sync_etag_personal_v1"),  QStringLiteral("directory_etag_v1"),
    QStringLiteral("caller_id_prefixes_v1"),
};

} // namespace

class TestCacheSchema : public QObject {
    Q_OBJECT

    RecordingBackend *m_backend = nullptr;

private slots:
    void init()
    {
        TestEnv::reset();
        // Preferences takes ownership and hands back a plain pointer, which stays usable until
        // another backend is set. The cast holds because the object just passed in is a
        // RecordingBackend. A new backend per row also means that the list of removals starts
        // empty.
        m_backend = static_cast<RecordingBackend *>(Preferences::setBackend(std::make_unique<RecordingBackend>()));
        for (const QString &key : cachedKeys) {
            m_backend->setValue(key, QStringLiteral("\"etag-%1\"").arg(key));
        }
        // The cached directory itself is not part of the migration.
        m_backend->setValue(QStringLiteral("directory_entries_v1"), QStringLiteral("[]"));
    }

    // A missing version counts as v1. Version 3 is current and 7 is newer, and both must be left
    // alone.
    void migrate_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("migrates");
        QTest::addColumn<QString>("logLine");
        const QString tail = QStringLiteral(" → v3 へ移行（ETag とプレフィックスのキャッシュを破棄して再取得させる）");
        QTest::newRow("absent") << QVariant() << true << QStringLiteral("cache-schema: v1") + tail;
        QTest::newRow("2") << QVariant(qint64(2)) << true << QStringLiteral("cache-schema: v2") + tail;
        QTest::newRow("3") << QVariant(qint64(3)) << false << QString();
        QTest::newRow("7 from a newer program") << QVariant(qint64(7)) << false << QString();
    }
    void migrate()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, migrates);
        QFETCH(QString, logLine);
        // An invalid QVariant stands for a key that was never stored, so nothing is written in
        // that row.
        if (stored.isValid()) {
            m_backend->setValue(QStringLiteral("cache_schema_version"), stored);
        }

        TestEnv::await(CacheSchema::migrate());

        const auto version = Preferences::instance().getInt(QStringLiteral("cache_schema_version"));
        QVERIFY(Preferences::instance().contains(QStringLiteral("directory_entries_v1")));
        if (migrates) {
            // Equality of the lists rules out a missing key, an extra one, a repeated one and a
            // different order.
            QCOMPARE(m_backend->removed, cachedKeys);
            for (const QString &key : cachedKeys) {
                QVERIFY2(!Preferences::instance().contains(key), qPrintable(key));
            }
            QCOMPARE(version, std::optional<qint64>(3));
            QCOMPARE(DebugLogger::instance().recentForTests(), QStringList{logLine});
        } else {
            QVERIFY(m_backend->removed.isEmpty());
            for (const QString &key : cachedKeys) {
                QVERIFY2(Preferences::instance().contains(key), qPrintable(key));
            }
            // The stored number is unchanged: 7 stays 7 and is not lowered to 3.
            QCOMPARE(version, std::optional<qint64>(stored.toLongLong()));
            QVERIFY(DebugLogger::instance().recentForTests().isEmpty());
        }
    }

    // Writes are made to fail only now, after init has filled the backend. The error must reach
    // the awaiting caller, with no version stored and no success line logged. As a missing version
    // counts as v1, a later start would migrate again.
    void storeFailureReachesTheCaller()
    {
        m_backend->setFailWrites(true);
        const auto error = TestEnv::awaitError(CacheSchema::migrate());
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Exception: 設定を保存できませんでした")));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("cache_schema_version")));
        QVERIFY(!DebugLogger::instance().loggedForTests(QStringLiteral("cache-schema:")));
    }
};

APP_TEST(TestCacheSchema);
#include "test_cache_schema.moc"
