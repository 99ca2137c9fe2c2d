#pragma once

#include "phone/history/call_history_logic.h"
#include "phone/phone_route_names.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class QStackedLayout;
class QToolButton;

// The history rows for the painting delegate.
class CallHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CallHistoryModel(CallHistoryLogic *logic, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    void reload();
    const CallHistoryEntry &entryAt(int row) const { return m_entries.at(row); }
    // The time the texts are made against.
    QDateTime now() const;

private:
    CallHistoryLogic *m_logic;
    QList<CallHistoryEntry> m_entries;
};

// Paints one row: direction icon, number with its count badge, the detail lines and the delete
// button.
class CallHistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The delete button's tooltip over the button.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    static QRect deleteButtonRect(const QRect &itemRect);
    // The delete button's tooltip, and what assistive technology reads it as.
    static inline const QString deleteToolTip = QStringLiteral("この履歴を削除");
};

// The local call history, newest first. Pushed as a route by the phone screen; a tap on a row
// closes it with that number (the phone screen puts it into its dial field), back closes it with
// nothing. It never dials.
class CallHistoryScreen : public QWidget, private CallHistoryView {
    Q_OBJECT
public:
    static inline const QString &routeName = PhoneRouteName::callHistory;

    explicit CallHistoryScreen(QWidget *parent = nullptr);

    // Pushes the screen over the context's navigator; the picked number, or none.
    static QCoro::Task<std::optional<QString>> open(QWidget *context);

    CallHistoryLogic *logic() const { return m_logic; }
    QListView *list() const { return m_list; }
    CallHistoryModel *model() const { return m_model; }
    QToolButton *deleteAllButton() const { return m_deleteAll; }
    QWidget *emptyView() const { return m_empty; }
    void clickRow(int row, bool onDeleteButton);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) override;
    void closeWithNumber(const QString &number) override;
    void refresh();

    CallHistoryLogic *m_logic = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    QListView *m_list = nullptr;
    CallHistoryModel *m_model = nullptr;
    QToolButton *m_deleteAll = nullptr;
    bool m_closed = false;
};
