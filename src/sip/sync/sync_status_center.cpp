/*
 * Changes the status list by copying the published one, editing the copy and publishing it whole.
 */
#include "sip/sync/sync_status_center.h"

namespace {

void setPhase(const QString &label, SyncPhase phase)
{
    auto list = SyncStatusCenter::statuses().value();
    // Dropping the old entry before appending keeps the label unique and moves it last: ending A
    // in [A running, B running] gives [B running, A done].
    list.removeIf([&](const SyncStatus &s) { return s.label == label; });
    list.append(SyncStatus{label, phase});
    SyncStatusCenter::statuses().publish(std::move(list));
}

} // namespace

Observable<QList<SyncStatus>> &SyncStatusCenter::statuses()
{
    // Created on first use and never deleted, so it stays valid during static destruction.
    static auto *value = new Observable<QList<SyncStatus>>();
    return *value;
}

void SyncStatusCenter::begin(const QString &label) { setPhase(label, SyncPhase::running); }

void SyncStatusCenter::end(const QString &label, bool success)
{
    setPhase(label, success ? SyncPhase::done : SyncPhase::failed);
}

void SyncStatusCenter::remove(const QString &label)
{
    auto list = statuses().value();
    list.removeIf([&](const SyncStatus &s) { return s.label == label; });
    statuses().publish(std::move(list));
}

void SyncStatusCenter::resetForTests() { statuses().publish({}); }
