/*
 * Declares a fixed-size widget whose show and hide events own the timer that turns it.
 */
#pragma once

#include <QWidget>

// A small turning ring for work under way.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget *parent = nullptr, int penWidth = 2);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_size;
    int m_pen;
    int m_angle = 0;
    // Id from startTimer; 0 means none runs, which keeps a second show from starting another.
    int m_timer = 0;
};
