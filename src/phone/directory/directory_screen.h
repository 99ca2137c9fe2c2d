#pragma once

#include "phone/directory/directory_logic.h"
#include "phone/phone_route_names.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class PlainLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;

// The directory's rows (section headings and entries) for the painting delegate.
class DirectoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HeaderRole = Qt::UserRole + 1 };
    explicit DirectoryModel(DirectoryLogic *logic, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void reload();
    const DirectoryRow &rowAt(int row) const { return m_rows.at(row); }
    const DirectoryEntry &entryOf(int row) const;

private:
    DirectoryLogic *m_logic;
    QList<DirectoryRow> m_rows;
};

// Paints a section heading, or an entry: icon by type, name, second line and the number (or fax).
class DirectoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int headerHeight = 34;
    static constexpr int entryHeight = 60;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The organisation directory. As the shell's contacts tab (pick mode off) a tap offers to call,
// to chat in a new room or to open a secret direct message. In pick mode, pushed as the route
// "directory-pick" (pickNumber), it lists only dialable outside numbers and closes with the
// tapped one.
class DirectoryScreen : public QWidget, private DirectoryView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("directory");
    static inline const QString &pickRouteName = PhoneRouteName::directoryPick;

    // How a room is opened in the room screen, which lives above this library: the shell installs
    // the room screen's opener.
    using RoomOpener = std::function<QCoro::Task<>(QWidget *context, ChatRoom room)>;
    static void setRoomOpener(RoomOpener opener);

    explicit DirectoryScreen(bool pickMode, QWidget *parent = nullptr);

    // Pushes the directory in pick mode over the context's navigator; the tapped entry's outside
    // number (a 0 and then 9 or 10 digits), or none when the user goes back.
    static QCoro::Task<std::optional<QString>> pickNumber(QWidget *context);

    bool pickMode() const { return m_logic->pickMode(); }
    DirectoryLogic *logic() const { return m_logic; }
    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }
    DirectoryModel *model() const { return m_model; }
    PlainLabel *emptyLabel() const { return m_emptyText; }
    QWidget *emptyView() const { return m_empty; }
    QToolButton *refreshButton() const { return m_refresh; }
    // A tap on a list row (headings do nothing).
    void clickRow(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<DirectoryAction>> chooseAction(const QString &title,
                                                             QList<DirectoryAction> actions) override;
    QCoro::Task<> openRoom(ChatRoom room) override;
    void closeWithNumber(const QString &number) override;
    void refreshView();

    DirectoryLogic *m_logic = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    PlainLabel *m_emptyText = nullptr;
    QListView *m_list = nullptr;
    DirectoryModel *m_model = nullptr;
    bool m_started = false;
    quint64 m_shownRevision = 0;
    bool m_closed = false;
};
