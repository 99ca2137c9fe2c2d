/*
 * Declares the form page as a thin widget around FeedbackFormLogic: the logic owns the form's
 * state, while the members here are the widgets that refresh() updates from it. FeedbackView is a
 * private base, so only the class itself can hand the screen to the logic as its view.
 */
#pragma once

#include "feedback/ui/feedback_logic.h"

#include <QList>
#include <QWidget>

class PlainLabel;
class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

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
    // Holds just the thumbnails, in the order of the logic's screenshots; the add tile sits in the
    // same row but isn't listed.
    QList<QWidget *> m_thumbs;
    QAbstractButton *m_addTile = nullptr;
    QCheckBox *m_includeLog = nullptr;
    QCheckBox *m_includeCall = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_sendBusy = nullptr;
    // -1 equals no list size, so the first rebuildThumbnails() never returns early.
    int m_shownShots = -1;
};
