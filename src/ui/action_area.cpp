/*
 * Gives a custom-drawn button its keyboard, mouse and accessibility behaviour, leaving the picture
 * to paintContent and the size to the layout, if there is one.
 */
#include "ui/action_area.h"

#include "ui/accessibility.h"

#include <QKeyEvent>
#include <QLayout>
#include <QPainter>

ActionArea::ActionArea(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    Accessibility::describe(this, QAccessible::Button, QString());
    Accessibility::setLeaf(this);
}

void ActionArea::setAccessibleText(const QString &name, QAccessible::Role role)
{
    Accessibility::describe(this, role, name);
}

QSize ActionArea::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(24, 24); }

QSize ActionArea::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

void ActionArea::paintContent(QPainter &) {}

void ActionArea::paintEvent(QPaintEvent *)
{
    // One painter serves both steps, so the focus ring lands on top, and painter state that
    // paintContent leaves changed carries over to it.
    QPainter painter(this);
    paintContent(painter);
    if (hasFocus()) {
        Accessibility::paintFocusRing(painter, QRectF(rect()), m_focusRadius);
    }
}

void ActionArea::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter click at once here; other keys, Space among them, go to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && isEnabled()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool ActionArea::hitButton(const QPoint &pos) const { return rect().contains(pos); }
