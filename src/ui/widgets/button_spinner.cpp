/*
 * Keeps a progress ring in position inside its parent button, recomputing the offset when the
 * button is resized and when the ring is shown.
 */
#include "ui/widgets/button_spinner.h"

#include <QAbstractButton>
#include <QEvent>

ButtonSpinner::ButtonSpinner(QAbstractButton *button, int size, QColor color, Place place, int inset)
    : ProgressRing(size, color, button), m_place(place), m_inset(inset)
{
    button->installEventFilter(this);
    placeInButton();
}

bool ButtonSpinner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        placeInButton();
    }
    return ProgressRing::eventFilter(watched, event);
}

void ButtonSpinner::showEvent(QShowEvent *event)
{
    placeInButton();
    ProgressRing::showEvent(event);
}

void ButtonSpinner::placeInButton()
{
    const QWidget *button = parentWidget();
    // A 20-pixel ring in a 100 x 40 button is centred at x = 40, y = 10; with Leading, x is the
    // inset itself.
    const int x = m_place == Place::Centre ? (button->width() - width()) / 2 : m_inset;
    move(x, (button->height() - height()) / 2);
}
