#include "test_env.h"
#include "test_registry.h"

#include "platform/secure_store.h"

#include <QSignalSpy>
#include <QTest>

// The secure store tells an unknown secret from an absent one, and its run-only copies never
// stand in for what the OS store holds with an empty value.
class TestSecureStore : public QObject {
    Q_OBJECT

    static std::optional<QString> read(const QString &key) { return TestEnv::await(SecureStore::instance().read(key)); }

private slots:
    void init() { TestEnv::reset(); }

    void aFailedReadIsAnErrorNotAnAbsentSecret()
    {
        TestEnv::secureStore().setValueDirect("k", "secret");
        TestEnv::secureStore().failNextReads(1);
        QSignalSpy failed(&SecureStore::instance(), &SecureStore::failed);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, read("k"));
        QCOMPARE(failed.count(), 1);
        // The store works again: the real value, and a missing key is still none.
        QCOMPARE(read("k"), std::optional<QString>("secret"));
        QCOMPARE(read("missing"), std::optional<QString>());
    }

    void runOnlyCopyAfterAFailedWrite_data()
    {
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<QString>("served"); // empty: the read must fail
        QTest::newRow("a value is kept for the run") << QStringList{"abc"} << "abc";
        QTest::newRow("an empty value is not kept") << QStringList{""} << "";
        QTest::newRow("an empty value drops the kept one") << QStringList{"abc", ""} << "";
        QTest::newRow("the newest value wins") << QStringList{"abc", "def"} << "def";
    }
    void runOnlyCopyAfterAFailedWrite()
    {
        QFETCH(QStringList, writes);
        QFETCH(QString, served);
        TestEnv::secureStore().setValueDirect("k", "in-the-os-store");
        TestEnv::secureStore().setFailing(true);
        for (const QString &value : writes) {
            TestEnv::await(SecureStore::instance().write("k", value));
        }
        if (served.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(SecureStoreError, read("k"));
        } else {
            QCOMPARE(read("k"), std::optional<QString>(served));
        }
        // Nothing reached the OS store.
        QCOMPARE(TestEnv::secureStore().values().at("k"), QStringLiteral("in-the-os-store"));
    }

    // While held, nothing reaches the OS store; once opened, the calls made meanwhile run in the
    // order they were made. A secret kept for the run answers at once.
    void aHeldStoreAnswersOnceOpened()
    {
        TestEnv::secureStore().setValueDirect("k", "old");
        auto opened = std::make_shared<OneShotEvent>();
        SecureStore::instance().holdUntil(opened);
        auto write = SecureStore::instance().write("k", "new");
        auto readBack = SecureStore::instance().read("k");
        TestEnv::drainEvents();
        QVERIFY(!write.isReady());
        QVERIFY(!readBack.isReady());
        QCOMPARE(TestEnv::secureStore().values().at("k"), QStringLiteral("old"));

        opened->fire();
        TestEnv::await(std::move(write));
        QCOMPARE(TestEnv::await(std::move(readBack)), std::optional<QString>("new"));

        // A run-only copy (its write failed) is served while the store is held again.
        TestEnv::secureStore().setFailing(true);
        TestEnv::await(SecureStore::instance().write("k", "kept"));
        SecureStore::instance().holdUntil(std::make_shared<OneShotEvent>());
        QCOMPARE(read("k"), std::optional<QString>("kept"));
    }

    void aFailedRemovalHidesTheSecretForTheRun()
    {
        TestEnv::secureStore().setValueDirect("k", "old");
        TestEnv::secureStore().setFailing(true);
        TestEnv::await(SecureStore::instance().remove("k"));
        QCOMPARE(read("k"), std::optional<QString>());
    }
};

APP_TEST(TestSecureStore);

#include "test_secure_store.moc"
