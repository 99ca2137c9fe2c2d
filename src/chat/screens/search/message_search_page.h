#pragma once

#include "chat/models/message.h"
#include "chat/screens/search/message_search_logic.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class PlainLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

// The matches of a search, in the hub's order.
class MessageSearchModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setMessages(const QList<Message> &messages);
    const Message &at(int row) const { return m_messages.at(row); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Message> m_messages;
};

// One match: a message icon, the sender (semi-bold), the content in at most two lines cut with
// an ellipsis, and the short time at the end; a thin divider under every row but the last.
class MessageSearchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int rowHeight = 76;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The lines the content takes at that width: one or two, the second cut with an ellipsis.
    static QStringList subtitleLines(const QString &text, const QFont &font, int width);
};

// The full-window search page over one room's messages: the search field in the top bar with a
// back arrow and, while there is a query, a clear button; below it the hint, a spinner, the
// failure, "一致するメッセージはありません" or the matches. A tap on a match closes the page with it.
class MessageSearchDelegate : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("message-search");

    explicit MessageSearchDelegate(qint64 roomId, QWidget *parent = nullptr);

    // Pushes the page over the context's navigator; the tapped message, or none after the back
    // arrow.
    static QCoro::Task<std::optional<Message>> open(QWidget *context, qint64 roomId);

    MessageSearchLogic *logic() const { return m_logic; }
    QLineEdit *searchField() const { return m_field; }
    QToolButton *clearButton() const { return m_clear; }
    QToolButton *backButton() const { return m_back; }
    QListView *list() const { return m_list; }
    MessageSearchModel *model() const { return m_model; }
    // The body shown now.
    QWidget *currentBody() const;
    PlainLabel *hintLabel() const { return m_hint; }
    PlainLabel *failureLabel() const { return m_failure; }
    PlainLabel *noMatchesLabel() const { return m_noMatches; }
    QWidget *spinner() const { return m_spinner; }
    QWidget *nothingPage() const { return m_nothing; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void choose(const QModelIndex &index);

    MessageSearchLogic *m_logic = nullptr;
    QToolButton *m_back = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QStackedWidget *m_stack = nullptr;
    PlainLabel *m_hint = nullptr;
    QWidget *m_nothing = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_loadingPage = nullptr;
    PlainLabel *m_failure = nullptr;
    PlainLabel *m_noMatches = nullptr;
    QListView *m_list = nullptr;
    MessageSearchModel *m_model = nullptr;
};
