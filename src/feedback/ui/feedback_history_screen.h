#pragma once

#include "feedback/ui/feedback_logic.h"

#include <QWidget>

class PlainLabel;
class QListView;
class QStackedWidget;
class QStandardItemModel;

// The list of the user's feedback threads; a row opens the thread.
class FeedbackHistoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackHistoryScreen(QWidget *parent = nullptr);

    FeedbackHistoryLogic *logic() const { return m_logic; }
    QListView *list() const { return m_list; }
    // The centred text in place of the list; empty while the list shows.
    QString statusText() const;
    // Pull-down equivalent: the reload action of the top bar and F5.
    void reload();
    // Opens the thread of the row (what a click does).
    QCoro::Task<> openRow(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();

    FeedbackHistoryLogic *m_logic = nullptr;
    QStackedWidget *m_stack = nullptr;
    PlainLabel *m_status = nullptr;
    QListView *m_list = nullptr;
    QStandardItemModel *m_model = nullptr;
};
