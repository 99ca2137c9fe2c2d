#pragma once

#include "sip/call_history_entry.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The texts of one history row, from a time in local time compared with now.
namespace CallHistoryText {
// "HH:MM" on today's date, else "YYYY/MM/DD HH:MM".
QString timestamp(const QDateTime &time, const QDateTime &now);
// Time, duration and who hung up, those that exist, joined with " · ".
QString subtitle(const CallHistoryEntry &entry, const QDateTime &now);
// For an entry of more than one call: "他 N 件の発信（t1、t2 …）"; none otherwise.
std::optional<QString> repeat(const CallHistoryEntry &entry, const QDateTime &now);
// "×N" for an entry of more than one call; none otherwise.
std::optional<QString> badge(const CallHistoryEntry &entry);
// "着信" for an incoming entry, "発信" for an outgoing one (the arrow's colour on the row).
QString direction(const CallHistoryEntry &entry);
} // namespace CallHistoryText

// What the history logic needs of its screen.
class CallHistoryView {
public:
    virtual ~CallHistoryView() = default;
    // The deletion question: true only from "削除".
    virtual QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) = 0;
    // Closes the screen with the picked number.
    virtual void closeWithNumber(const QString &number) = 0;
};

// The call history without pixels: the stored rows, newest first; picking a row's number; deleting
// one row or all of them after asking. The screen never dials.
class CallHistoryLogic : public QObject {
    Q_OBJECT
public:
    explicit CallHistoryLogic(CallHistoryView *view, QObject *parent = nullptr);

    QCoro::Task<> load();
    bool loading() const { return m_loading; }
    const QList<CallHistoryEntry> &entries() const { return m_entries; }
    bool showsDeleteAll() const { return !m_entries.isEmpty(); }

    void pick(int row);
    QCoro::Task<> deleteEntry(int row);
    QCoro::Task<> deleteAll();

signals:
    void changed();

private:
    CallHistoryView *m_view;
    QList<CallHistoryEntry> m_entries;
    bool m_loading = true;
};
