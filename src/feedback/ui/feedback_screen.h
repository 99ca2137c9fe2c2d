#pragma once

#include "feedback/ui/feedback_logic.h"

#include <QList>
#include <QWidget>

class PlainLabel;
class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
class QVBoxLayout;

// The feedback form page: category, message, up to three screenshots and the diagnostic
// switches. Closes itself after a successful send.
class FeedbackScreen : public QWidget, private FeedbackView {
    Q_OBJECT
public:
    explicit FeedbackScreen(QWidget *parent = nullptr);

    FeedbackFormLogic *logic() const { return m_logic; }
    QPlainTextEdit *messageField() const { return m_message; }
    QPushButton *sendButton() const { return m_send; }
    QAbstractButton *addTile() const { return m_addTile; }
    QList<QAbstractButton *> categoryChips() const { return m_chips; }

private:
    void showMessage(const QString &text) override;
    void closeWithMessage(const QString &text) override;
    QWidget *pickerContext() override { return this; }
    void refresh();
    void rebuildThumbnails();
    void limitMessage();

    FeedbackFormLogic *m_logic = nullptr;
    QList<QAbstractButton *> m_chips;
    QPlainTextEdit *m_message = nullptr;
    PlainLabel *m_counter = nullptr;
    PlainLabel *m_shotCount = nullptr;
    QHBoxLayout *m_thumbRow = nullptr;
    QList<QWidget *> m_thumbs;
    QAbstractButton *m_addTile = nullptr;
    QCheckBox *m_includeLog = nullptr;
    QCheckBox *m_includeCall = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_sendBusy = nullptr;
    int m_shownShots = -1;
};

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

// One feedback thread: the messages as bubbles and the reply box.
class FeedbackThreadScreen : public QWidget, private FeedbackView {
    Q_OBJECT
public:
    explicit FeedbackThreadScreen(qint64 threadId, QWidget *parent = nullptr);

    FeedbackThreadLogic *logic() const { return m_logic; }
    QPlainTextEdit *replyField() const { return m_reply; }
    QCheckBox *attachLogBox() const { return m_attachLog; }
    QPushButton *imageButton() const { return m_images; }
    QToolButton *sendButton() const { return m_send; }
    // The bubbles now shown.
    QList<QWidget *> bubbles() const { return m_bubbles; }
    QString statusText() const;

private:
    void showMessage(const QString &text) override;
    void closeWithMessage(const QString &text) override;
    QWidget *pickerContext() override { return this; }
    void refresh();
    void rebuildBubbles();

    FeedbackThreadLogic *m_logic = nullptr;
    QStackedWidget *m_stack = nullptr;
    PlainLabel *m_status = nullptr;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_columnLayout = nullptr;
    QList<QWidget *> m_bubbles;
    QPlainTextEdit *m_reply = nullptr;
    QCheckBox *m_attachLog = nullptr;
    QPushButton *m_images = nullptr;
    QToolButton *m_send = nullptr;
    QWidget *m_sendBusy = nullptr;
    int m_shownState = -1;
};
