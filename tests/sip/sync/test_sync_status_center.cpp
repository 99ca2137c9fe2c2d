/*
 * Checks the shared list of sync statuses, in which a label has at most one entry and the label
 * touched last stands at the end. The helper entries flattens the published list to label:phase
 * strings, so content and order are compared together, and a signal spy counts how often the list
 * is published.
 */
#include "test_env.h"
#include "test_registry.h"

#include "sip/sync/sync_status_center.h"

#include <QSignalSpy>
#include <QTest>

namespace {
QStringList entries()
{
    QStringList out;
    for (const auto &s : SyncStatusCenter::statuses().value()) {
        // The phase appears as its enum number: 0 for running, 1 for done, 2 for failed.
        out << s.label + ":" + QString::number(static_cast<int>(s.phase));
    }
    return out;
}
} // namespace

class TestSyncStatusCenter : public QObject {
    Q_OBJECT
private slots:
    void init() { SyncStatusCenter::resetForTests(); }

    void oneEntryPerLabelMostRecentLast()
    {
        QSignalSpy changes(&SyncStatusCenter::statuses(), &ObservableBase::changed);
        SyncStatusCenter::begin("A");
        SyncStatusCenter::begin("B");
        // A already has an entry, so it moves behind B instead of appearing twice.
        SyncStatusCenter::begin("A");
        QCOMPARE(entries(), QStringList({"B:0", "A:0"}));
        SyncStatusCenter::end("B", false);
        QCOMPARE(entries(), QStringList({"A:0", "B:2"}));
        SyncStatusCenter::end("A", true);
        QCOMPARE(entries(), QStringList({"B:2", "A:1"}));
        // Three begins and two ends give five signals.
        QCOMPARE(changes.count(), 5);
    }

    void everyCallPublishes()
    {
        SyncStatusCenter::end("C", true); // without a begin: a finished entry
        QCOMPARE(entries(), QStringList({"C:1"}));
        QSignalSpy changes(&SyncStatusCenter::statuses(), &ObservableBase::changed);
        SyncStatusCenter::end("C", true);
        SyncStatusCenter::remove("C");
        // Nothing is left to remove, yet this call publishes too: one end and two removes make
        // three.
        SyncStatusCenter::remove("C");
        QCOMPARE(changes.count(), 3);
        QVERIFY(entries().isEmpty());
    }

    void equalityAndHash()
    {
        const SyncStatus a{"L", SyncPhase::done};
        QCOMPARE(a, (SyncStatus{"L", SyncPhase::done}));
        QVERIFY(a != (SyncStatus{"L", SyncPhase::failed}));
        QVERIFY(a != (SyncStatus{"M", SyncPhase::done}));
        QCOMPARE(qHash(a), qHash(SyncStatus{"L", SyncPhase::done}));
        QVERIFY(qHash(a) != qHash(SyncStatus{"L", SyncPhase::running}));
    }
};

APP_TEST(TestSyncStatusCenter);

#include "test_sync_status_center.moc"
