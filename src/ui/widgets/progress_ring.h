#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A small spinning ring: the progress indicator of buttons, rows and cards.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size, QColor color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

    // Paints the ring into box at the spin angle in degrees (list rows draw it without a widget).
    static void paintRing(QPainter &painter, const QRectF &box, const QColor &color, qreal angle);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    QColor m_color;
    QVariantAnimation *m_spin = nullptr;
};
