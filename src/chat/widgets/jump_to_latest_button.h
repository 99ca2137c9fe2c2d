#pragma once

#include <QAbstractButton>

// The pill that floats over the message list while the user reads away from its end: a down arrow
// on white, or, with new messages, their count and the arrow in the accent colours.
class JumpToLatestButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit JumpToLatestButton(QWidget *parent = nullptr);

    void setCount(int count);
    int count() const { return m_count; }
    // "新着 N 件。最新のメッセージへ移動", or "最新のメッセージへ移動" without new messages.
    static QString labelFor(int count);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
};
