#pragma once

#include <QAbstractButton>
#include <QAccessible>

// A custom-drawn area that acts as a button (an avatar to tap, a checklist row): reachable with
// Tab, run by a click, Enter or Space, read as a button by assistive technology, with the ui
// kit's focus ring drawn over whatever the subclass paints. Subclasses paint in paintContent()
// and may hold child widgets (they are its picture: the area is read as one element).
class ActionArea : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActionArea(QWidget *parent = nullptr);

    // What assistive technology reads; the role stays a button unless given.
    void setAccessibleText(const QString &name, QAccessible::Role role = QAccessible::Button);
    // The corner radius of the focus ring.
    void setFocusRadius(qreal radius) { m_focusRadius = radius; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    virtual void paintContent(QPainter &painter);
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    qreal m_focusRadius = 12;
};
