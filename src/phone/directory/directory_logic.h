#pragma once

#include "chat/models/chat_room.h"
#include "sip/directory/directory_entry.h"
#include "sip/directory/directory_repository.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What a tap on a directory entry may offer.
enum class DirectoryAction { call, chatInNewRoom, secretDm };

// One row of the directory list: a section heading or an entry.
struct DirectoryRow {
    bool isHeader = false;
    QString header;      // with isHeader
    int entryIndex = -1; // index into DirectoryLogic::entries()
};

// The name of a room made from the directory: "新規ルーム-YYYY-MM-DD-HH:MM" in local time.
QString newRoomNameFromDate(const QDateTime &time);

// What the directory logic needs of its screen.
class DirectoryView {
public:
    virtual ~DirectoryView() = default;
    virtual void showMessage(const QString &text) = 0;
    // The sheet of an entry: the chosen action, or none when dismissed.
    virtual QCoro::Task<std::optional<DirectoryAction>> chooseAction(const QString &title,
                                                                     QList<DirectoryAction> actions) = 0;
    // Opens a room (a new one, or a secret direct message) in the room screen.
    virtual QCoro::Task<> openRoom(ChatRoom room) = 0;
    // Pick mode: closes the screen with the number.
    virtual void closeWithNumber(const QString &number) = 0;
};

// The organisation directory without pixels: the cached entries at once, then the hub's; grouped
// by type in the directory's order; filtered by a search text. In pick mode only outside numbers
// that can be dialled are listed and a tap gives the number back; otherwise a tap offers to call,
// to chat in a new room or to open a secret direct message.
class DirectoryLogic : public QObject {
    Q_OBJECT
public:
    static inline const QString memberSection = QStringLiteral("組織のユーザー（内線番号）");
    static inline const QString externalSection = QStringLiteral("社外連絡先");
    static inline const QString deviceSection = QStringLiteral("端末の連絡帳");

    DirectoryLogic(bool pickMode, DirectoryView *view, QObject *parent = nullptr);

    bool pickMode() const { return m_pickMode; }
    QString title() const;

    // The cache first, then a refresh.
    QCoro::Task<> load();
    QCoro::Task<> refresh();

    bool loading() const { return m_loading; }
    bool refreshing() const { return m_refreshing; }
    const QList<DirectoryEntry> &entries() const { return m_entries; }
    // Takes entries as the list to show (the benchmark, the cache path).
    void setEntries(QList<DirectoryEntry> entries);

    void setQuery(const QString &text);
    // The entries left by the pick-mode rule and the query, in the directory's order.
    QList<int> filtered() const { return m_filtered; }
    // The filtered entries under their section headings.
    const QList<DirectoryRow> &rows() const { return m_rows; }
    // Raised each time the rows are made anew.
    quint64 rowsRevision() const { return m_rowsRevision; }
    // The message shown instead of the list; none while there are rows or while loading.
    std::optional<QString> emptyText() const;

    // The text under the name: the subtitle, else the dial value.
    static QString secondLine(const DirectoryEntry &entry);
    // The text at the end of a row: the dial value, else "FAX " and the fax number.
    static QString trailing(const DirectoryEntry &entry);
    static bool isExternalDialable(const DirectoryEntry &entry);
    // What the entry's sheet offers, top to bottom. A new room is offered only when there is
    // someone to add to it: an organisation user, or an outside number that can be invited.
    static QList<DirectoryAction> actionsFor(const DirectoryEntry &entry);
    static QString actionText(DirectoryAction action);

    QCoro::Task<> tap(int entryIndex);
    QCoro::Task<> run(DirectoryAction action, DirectoryEntry entry);
    QCoro::Task<> startChat(DirectoryEntry entry);
    QCoro::Task<> startDm(DirectoryEntry entry);

signals:
    void changed();

private:
    void rebuild();

    bool m_pickMode;
    DirectoryView *m_view;
    QList<DirectoryEntry> m_entries;
    // Per entry, its searchable texts folded once (lower case, compatibility forms).
    QStringList m_haystacks;
    QString m_query;
    QList<int> m_filtered;
    QList<DirectoryRow> m_rows;
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<DirectorySyncStatus> m_status;
    quint64 m_refreshRun = 0;
    quint64 m_rowsRevision = 0;
};
