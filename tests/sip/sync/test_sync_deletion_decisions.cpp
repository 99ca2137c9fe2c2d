/*
 * Applies a set of choices, one per sync id, to the stored account list and checks what is left.
 * The choices say whether an account is deleted or kept locally; a kept one stays in the list but
 * is marked as opted out of sync. Repository tests save a list, run applySyncDeletionDecisions on
 * choices built by decide, then read the list and the active id back. The boolean result tells
 * whether the active account was among those deleted.
 */
#include "test_env.h"
#include "test_registry.h"

#include "sync_fixtures.h"

#include "sip/account_repository.h"
#include "sip/sync/sync_deletion_decisions.h"

#include <QSignalSpy>
#include <QTest>

using namespace SyncFixtures;

class TestSyncDeletionDecisions : public QObject {
    Q_OBJECT
private:
    static SyncDeletionDecisions decide(std::initializer_list<std::pair<const char *, SyncDeletionChoice>> choices)
    {
        SyncDeletionDecisions d;
        for (const auto &[syncId, choice] : choices) {
            d.choices.insert(QString::fromLatin1(syncId), choice);
        }
        return d;
    }

private slots:
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
    }

    void derivedSets()
    {
        const auto d = decide({{"s1", SyncDeletionChoice::deleteAccount},
                               {"s2", SyncDeletionChoice::keepLocally},
                               {"s3", SyncDeletionChoice::keepLocally}});
        QCOMPARE(d.deletedSyncIds(), QSet<QString>({"s1"}));
        QCOMPARE(d.optOutSyncIds(), QSet<QString>({"s2", "s3"}));
        QVERIFY(SyncDeletionDecisions().deletedSyncIds().isEmpty());
    }

    void oneDeletedOneKeptStoredOnce()
    {
        // H1 and O1 share the sync id s1 on purpose. The decision to delete s1 must take the hub
        // account H1 and leave the org account O1, so matching by sync id alone is not enough.
        TestEnv::await(AccountRepository::saveAll(
            {local("L1"), synced("H1", "s1"), synced("H2", "s2"), org("O1", QStringLiteral("s1"))}));
        // L1 is touched by no decision, so it must stay active and the result must be false.
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("L1")));
        // Created after the setup saves so they are not counted. One signal for a deletion plus an
        // opt-out shows that both changes go out in a single save.
        QSignalSpy saves(&AccountRepository::revision(), &ObservableBase::changed);

        const bool activeCleared = TestEnv::await(applySyncDeletionDecisions(
            decide({{"s1", SyncDeletionChoice::deleteAccount}, {"s2", SyncDeletionChoice::keepLocally}})));
        QVERIFY(!activeCleared);
        QCOMPARE(saves.count(), 1);
        const auto after = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(after), QStringList({"O1", "H2", "L1"})); // display order; the org account stays
        // The list is now O1, H2, L1, so index 1 is the kept account: it gains the opt-out mark
        // but keeps its hub origin and its sync id.
        QVERIFY(after.at(1).syncOptOut());
        QCOMPARE(after.at(1).origin(), AccountOrigin::hub);
        QCOMPARE(after.at(1).syncId(), std::optional<QString>("s2"));
        QVERIFY(!after.at(0).syncOptOut());
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("L1"));
    }

    void keepingEveryCandidateOptsThemAllOut()
    {
        TestEnv::await(AccountRepository::saveAll({synced("H1", "s1"), synced("H2", "s2")}));
        TestEnv::await(applySyncDeletionDecisions(
            decide({{"s1", SyncDeletionChoice::keepLocally}, {"s2", SyncDeletionChoice::keepLocally}})));
        const auto after = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(after.size(), 2);
        QVERIFY(after.at(0).syncOptOut());
        QVERIFY(after.at(1).syncOptOut());
    }

    void deletingTheActiveAccountLeavesNoneActive()
    {
        TestEnv::await(AccountRepository::saveAll({local("L1"), synced("H1", "s1")}));
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("H1")));
        const bool activeCleared =
            TestEnv::await(applySyncDeletionDecisions(decide({{"s1", SyncDeletionChoice::deleteAccount}})));
        QVERIFY(activeCleared);
        // The active id is cleared and does not move on to L1, although that account is still
        // there.
        QVERIFY(!TestEnv::await(AccountRepository::loadActiveId()));
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), QStringList{"L1"});
    }

    void listIsReadAfresh()
    {
        // A save after the dialog opened is not undone by carrying out the decisions.
        TestEnv::await(AccountRepository::saveAll({synced("H1", "s1")}));
        TestEnv::await(AccountRepository::saveAll({synced("H1", "s1"), local("L7")}));
        // The call receives sync ids and no account list, so it has to load the list itself. L7,
        // saved just before, survives because of that.
        TestEnv::await(applySyncDeletionDecisions(decide({{"s1", SyncDeletionChoice::deleteAccount}})));
        QCOMPARE(ids(TestEnv::await(AccountRepository::loadAll())), QStringList{"L7"});
    }
};

APP_TEST(TestSyncDeletionDecisions);

#include "test_sync_deletion_decisions.moc"
