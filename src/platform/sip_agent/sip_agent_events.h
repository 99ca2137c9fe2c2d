#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

struct SipDialogRecord;

// The agent's outgoing events, on the SIP thread. Stack callbacks only queue them; flush() hands
// what is queued, in order, to the delivery (which sends them on the UI thread), outside the
// stack's own call stack.
//
// Beside the events of SipChannel, the same line carries the agent's word on its dialogs to the
// application (dialog, dialogOver): maps of their own type, which the delivery takes out
// (isDialogReport) before the events reach SipChannel's listeners.
class SipAgentEvents {
public:
    using Delivery = std::function<void(std::vector<QVariantMap>)>;
    explicit SipAgentEvents(Delivery deliver) : m_deliver(std::move(deliver)) {}

    void emitEvent(QVariantMap map);
    // A "log" event.
    void log(const QString &message);
    // A dialog set up or changed, and one that is over.
    void dialog(const SipDialogRecord &record);
    void dialogOver(const QString &key);
    void clear() { m_pending.clear(); }
    void flush();

    // Whether the map is one of dialog() or dialogOver(); then its key and, for dialog(), its
    // record (SipDialogRecord::toMap).
    static bool isDialogReport(const QVariantMap &map);
    static QString reportKey(const QVariantMap &map);
    static std::optional<QVariantMap> reportRecord(const QVariantMap &map);

private:
    Delivery m_deliver;
    std::vector<QVariantMap> m_pending;
};
