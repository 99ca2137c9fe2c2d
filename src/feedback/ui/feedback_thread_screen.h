/*
 * Shows a feedback thread in a widget that is also the view its logic object talks back to. The
 * view's calls for showing a message, closing with one and finding a picker's parent are
 * overridden here. The base is private, so outside code can use the screen as a widget but cannot
 * convert it to that view.
 */
#pragma once

#include "feedback/ui/feedback_logic.h"

#include <QList>
#include <QWidget>

class PlainLabel;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// One feedback thread: the messages as bubbles and the reply box.
class FeedbackThreadScreen : public QWidget, private FeedbackView {
    Q_OBJECT
public:
    explicit FeedbackThreadScreen(qint64 threadId, QWidget *parent = nullptr);

    // These accessors hand out the held pointers as they are, so each gives null while its member
    // is unset.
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
