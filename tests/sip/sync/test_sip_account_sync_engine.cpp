/*
 * Checks that the sync engine's pure functions turn local accounts and decrypted hub records into
 * the right plan and account lists. For personal accounts, computePlan sorts the input into
 * additions, updates, deletion candidates and unchanged entries, and separate calls then apply the
 * additions and updates, the deletions and the opt-outs. Organisation accounts take another path:
 * reconcileOrg returns the finished list in one step, guided by a predicate that says which
 * accounts it may touch. The table rows compare a whole plan as one string, so an account landing
 * in an unexpected list fails the row too.
 */
#include "test_env.h"
#include "test_registry.h"

#include "sync_fixtures.h"

#include "sip/sync/sip_account_sync_engine.h"

#include <QTest>

using namespace SyncFixtures;

// The data tables carry these lists as meta-type values, so the types are declared here at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<SipAccount>)
Q_DECLARE_METATYPE(QList<DecryptedRemoteAccount>)

namespace {

// The rows spell record times as text, so t1 must stay equal to the "09:00:00Z" strings below;
// otherwise the equal-times rows would test something else.
const QDateTime t1 = at("2024-03-05T09:00:00Z");
const QDateTime t2 = at("2024-03-05T10:00:00Z");

// Additions by sync id (they get new local ids), the others by local id.
QString describe(const SyncPlan &plan, const QList<SipAccount> &locals)
{
    QStringList additions;
    for (const auto &a : plan.additions) {
        // A new id, and the record's origin mapped to hub.
        const bool freshId = !ids(locals).contains(a.id()) && !a.id().isEmpty();
        // The suffixes turn a broken rule into a visible mismatch: an addition for s7 that reused
        // a local id prints as "s7!id" and no longer equals "s7".
        additions << a.syncId().value_or("-") + (freshId ? "" : "!id")
                         + (a.origin() == AccountOrigin::hub ? "" : "!origin");
    }
    // Nothing is sorted here, so the expected strings also pin the order within each list. An
    // account that takes no part shows up in none of the four.
    return QStringLiteral("add=[%1] upd=[%2] del=[%3] same=[%4]")
        .arg(additions.join(','), ids(plan.updates).join(','), ids(plan.deletionCandidates).join(','),
             ids(plan.unchanged).join(','));
}

// Passed to reconcileOrg to mark the accounts it may replace or drop. Accounts it rejects must
// come through untouched, even when their sync id has no record.
bool isStageAccount(const SipAccount &a) { return a.origin() == AccountOrigin::org && !a.isPbxExtension(); }

} // namespace

class TestSyncPlan : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds this table by its name, the test's name plus "_data", so the two must be
    // renamed together.
    void plans_data()
    {
        QTest::addColumn<QList<SipAccount>>("locals");
        QTest::addColumn<QList<DecryptedRemoteAccount>>("records");
        QTest::addColumn<QStringList>("setAside");
        QTest::addColumn<QString>("expected");

        QTest::newRow("local without time: any record is newer")
            << QList<SipAccount>{synced("L1", "s1")} << QList<DecryptedRemoteAccount>{decrypted(record("s1"))}
            << QStringList() << "add=[] upd=[L1] del=[] same=[]";
        QTest::newRow("record newer") << QList<SipAccount>{synced(
            "L1", "s1", t1)} << QList<DecryptedRemoteAccount>{decrypted(record("s1", "self", "2024-03-05T10:00:00Z"))}
                                      << QStringList() << "add=[] upd=[L1] del=[] same=[]";
        // The comparison is strict: a record at 09:00 against a local 09:00 is not newer, so
        // repeating a sync with the same data changes nothing.
        QTest::newRow("equal times: unchanged")
            << QList<SipAccount>{synced("L1", "s1", t1)}
            << QList<DecryptedRemoteAccount>{decrypted(record("s1", "self", "2024-03-05T09:00:00Z"))} << QStringList()
            << "add=[] upd=[] del=[] same=[L1]";
        QTest::newRow("local later: unchanged")
            << QList<SipAccount>{synced("L1", "s1", t2)}
            << QList<DecryptedRemoteAccount>{decrypted(record("s1", "self", "2024-03-05T09:00:00Z"))} << QStringList()
            << "add=[] upd=[] del=[] same=[L1]";
        QTest::newRow("unknown record: addition of origin hub")
            << QList<SipAccount>{local("L0")} << QList<DecryptedRemoteAccount>{decrypted(record("s7"))} << QStringList()
            << "add=[s7] upd=[] del=[] same=[]";
        // L1's s1 has no record, so it becomes a candidate, while L2 matches s2 at the same time.
        // The plan only names candidates; removal is a separate call to applyDeletions.
        QTest::newRow("record gone: candidate")
            << QList<SipAccount>{synced("L1", "s1", t1), synced("L2", "s2", t1)}
            << QList<DecryptedRemoteAccount>{decrypted(record("s2", "self", "2024-03-05T09:00:00Z"))} << QStringList()
            << "add=[] upd=[] del=[L1] same=[L2]";
        // The set-aside id s1 is what protects L1. With that set empty, the same input would give
        // del=[L1].
        QTest::newRow("record without credentials: no candidate")
            << QList<SipAccount>{synced("L1", "s1", t1)} << QList<DecryptedRemoteAccount>{} << QStringList{"s1"}
            << "add=[] upd=[] del=[] same=[]";
        // The record is a day newer than t1, so only the opt-out prevents an update. The opted-out
        // account must also still count as known, or s1 would come back as an addition.
        QTest::newRow("opted out and still on the hub: nothing added")
            << QList<SipAccount>{synced("L1", "s1", t1, true)}
            << QList<DecryptedRemoteAccount>{decrypted(record("s1", "self", "2024-03-06T00:00:00Z"))} << QStringList()
            << "add=[] upd=[] del=[] same=[]";
        QTest::newRow("opted out and gone: no candidate")
            << QList<SipAccount>{synced("L1", "s1", t1, true)} << QList<DecryptedRemoteAccount>{} << QStringList()
            << "add=[] upd=[] del=[] same=[]";
        // H1 has hub origin but no sync id, so the absence of a record says nothing about it and
        // it must not become a candidate.
        QTest::newRow("local, organisation and unsynced accounts take no part")
            << QList<SipAccount>{local("L1"), org("O1", QStringLiteral("o1")),
                                 account({.id = "H1", .origin = AccountOrigin::hub})}
            << QList<DecryptedRemoteAccount>{} << QStringList() << "add=[] upd=[] del=[] same=[]";
        // Records arrive as s9, s1, s8, which gives additions s9,s8 and the update L1. The locals
        // left over are L3 and L2, in the order of the local list.
        QTest::newRow("additions and updates in the records' order, candidates in the list's")
            << QList<SipAccount>{synced("L3", "s3", t1), synced("L1", "s1"), synced("L2", "s2", t1)}
            << QList<DecryptedRemoteAccount>{decrypted(record("s9")), decrypted(record("s1")), decrypted(record("s8"))}
            << QStringList() << "add=[s9,s8] upd=[L1] del=[L3,L2] same=[]";
        QTest::newRow("the same record twice adds one account")
            << QList<SipAccount>{} << QList<DecryptedRemoteAccount>{decrypted(record("s5")), decrypted(record("s5"))}
            << QStringList() << "add=[s5] upd=[] del=[] same=[]";
    }
    void plans()
    {
        QFETCH(QList<SipAccount>, locals);
        QFETCH(QList<DecryptedRemoteAccount>, records);
        QFETCH(QStringList, setAside);
        QFETCH(QString, expected);
        const QSet<QString> aside(setAside.begin(), setAside.end());
        QCOMPARE(describe(SipAccountSyncEngine::computePlan(aside, locals, records), locals), expected);
    }

    void updateIsTheRecordUnderTheLocalId()
    {
        const auto plan = SipAccountSyncEngine::computePlan(
            {}, {synced("L1", "s1")}, {decrypted(record("s1"), QStringLiteral("sip:201@hub.example"), "new-pw")});
        QCOMPARE(plan.updates.size(), 1);
        const auto &u = plan.updates.first();
        QCOMPARE(u.id(), QStringLiteral("L1"));
        QCOMPARE(u.origin(), AccountOrigin::hub);
        QCOMPARE(u.sipUri(), QStringLiteral("sip:201@hub.example"));
        QCOMPARE(u.password(), QStringLiteral("new-pw"));
        // This is the default time of record(). Storing it with the update makes the next
        // comparison with the same record come out equal.
        QCOMPARE(u.updatedAt(), std::optional<QDateTime>(at("2024-03-05T09:07:00Z")));
        QVERIFY(!u.syncOptOut());
    }

    void applyAdditionsAndUpdatesKeepsTheOrder()
    {
        const QList<SipAccount> locals{local("A"), synced("B", "s1"), local("C")};
        // B has no time, so s1 is an update, while s2 matches no local account and is an addition.
        const auto plan =
            SipAccountSyncEngine::computePlan({}, locals, {decrypted(record("s1")), decrypted(record("s2"))});
        const auto applied = SipAccountSyncEngine::applyAdditionsAndUpdates(locals, plan);
        // Only three ids are compared because the fourth is newly generated; the next check
        // identifies that account by its sync id.
        QCOMPARE(ids(applied).mid(0, 3), QStringList({"A", "B", "C"}));
        QCOMPARE(syncIds(applied), QStringList({"-", "s1", "-", "s2"}));
        QCOMPARE(applied.at(1).label(), QStringLiteral("label-s1")); // the record's content
        QCOMPARE(locals.at(1).label(), QStringLiteral("label-B"));   // the input is left as it was
    }

    void applyDeletions_data()
    {
        QTest::addColumn<QStringList>("syncIds");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("empty set keeps all") << QStringList() << QStringList({"L", "H1", "H2", "O"});
        QTest::newRow("personal account removed") << QStringList{"s1"} << QStringList({"L", "H2", "O"});
        // O does carry o1, so the id matches and it is the account's origin that keeps it in the
        // list.
        QTest::newRow("organisation account stays") << QStringList{"o1"} << QStringList({"L", "H1", "H2", "O"});
        QTest::newRow("unknown id") << QStringList{"zz"} << QStringList({"L", "H1", "H2", "O"});
    }
    void applyDeletions()
    {
        QFETCH(QStringList, syncIds);
        QFETCH(QStringList, remaining);
        const QList<SipAccount> accounts{local("L"), synced("H1", "s1"), synced("H2", "s2"),
                                         org("O", QStringLiteral("o1"))};
        const QSet<QString> set(syncIds.begin(), syncIds.end());
        QCOMPARE(ids(SipAccountSyncEngine::applyDeletions(set, accounts)), remaining);
    }

    void applyOptOuts()
    {
        // H2 and O share s2 on purpose, so the result shows that the sync id alone does not decide
        // who is opted out.
        const QList<SipAccount> accounts{local("L"), synced("H1", "s1", t1), synced("H2", "s2"),
                                         org("O", QStringLiteral("s2"))};
        const auto out = SipAccountSyncEngine::applyOptOuts(accounts, {QStringLiteral("s1"), QStringLiteral("s2")});
        QCOMPARE(ids(out), ids(accounts));
        QCOMPARE(out.at(0).syncOptOut(), false);
        QCOMPARE(out.at(1).syncOptOut(), true);
        QCOMPARE(out.at(2).syncOptOut(), true);
        QCOMPARE(out.at(3).syncOptOut(), false); // an organisation account is never opted out
        // Only the flag changes.
        QCOMPARE(json::dump(out.at(1).copyWith({.syncOptOut = false}).toJson()), json::dump(accounts.at(1).toJson()));
        // Checked separately, so the test does not rely on the password being part of the JSON.
        QCOMPARE(out.at(1).password(), accounts.at(1).password());
        QCOMPARE(ids(SipAccountSyncEngine::applyOptOuts(accounts, {})), ids(accounts));
    }
};

class TestReconcileOrg : public QObject {
    Q_OBJECT
private slots:
    void reconciles()
    {
        ojson changed = record("o1", "org");
        changed["label"] = "新しい名前";
        const QList<SipAccount> locals{
            local("L"),
            org("O1", QStringLiteral("o1")),       // its record changed
            org("O2", QStringLiteral("o2")),       // its record vanished
            org("O3", QStringLiteral("o3")),       // its record lost its credentials
            org("O4", std::nullopt),               // never given an id by the hub
            org("X1", QStringLiteral("o2"), true), // another stage's account
            synced("H", "o2"),                     // a personal account
        };
        const QList<DecryptedRemoteAccount> records{decrypted(changed), decrypted(record("o5", "org"))};
        const auto out = SipAccountSyncEngine::reconcileOrg({QStringLiteral("o3")}, locals, records, &isStageAccount);

        // O2 goes because o2 has no record, and O4 because it has no sync id to match. O3 stays
        // through the set-aside id o3. X1 and H also carry o2 but fail the predicate, so they
        // remain.
        QCOMPARE(ids(out).mid(0, 5), QStringList({"L", "O1", "O3", "X1", "H"}));
        QCOMPARE(out.size(), 6);
        QCOMPARE(out.at(1).label(), QStringLiteral("新しい名前"));                   // replaced under its old id
        // The indexes differ because O2 was dropped: O3 is fourth in the input and third in the
        // output.
        QCOMPARE(json::dump(out.at(2).toJson()), json::dump(locals.at(3).toJson())); // kept as it was
        const auto &added = out.last();
        QCOMPARE(added.syncId(), std::optional<QString>(QStringLiteral("o5")));
        QCOMPARE(added.origin(), AccountOrigin::org);
        QVERIFY(!ids(locals).contains(added.id()));
    }

    // Both records have the same id and the same time, so their position in the list decides, not
    // a timestamp.
    void laterRecordWinsAndIsAddedOnce()
    {
        ojson first = record("o1", "org");
        ojson second = record("o1", "org");
        second["label"] = "後";
        const auto out =
            SipAccountSyncEngine::reconcileOrg({}, {}, {decrypted(first), decrypted(second)}, &isStageAccount);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().label(), QStringLiteral("後"));

        // The same pair against an existing account: the last label must win here too, under the
        // old id O1 and without a second entry.
        const auto replaced = SipAccountSyncEngine::reconcileOrg(
            {}, {org("O1", QStringLiteral("o1"))}, {decrypted(first), decrypted(second)}, &isStageAccount);
        QCOMPARE(ids(replaced), QStringList{"O1"});
        QCOMPARE(replaced.first().label(), QStringLiteral("後"));
    }
};

APP_TEST(TestSyncPlan);
APP_TEST(TestReconcileOrg);

#include "test_sip_account_sync_engine.moc"
