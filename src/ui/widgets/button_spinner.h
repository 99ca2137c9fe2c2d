#pragma once

#include "ui/widgets/progress_ring.h"

class QAbstractButton;

// A progress ring inside a button while the work it started runs: centred where the text was
// (the button shows no text meanwhile), or at the leading edge, inset from it, where the
// leading icon was. It keeps its place when the button is resized; it shows and hides with
// setVisible as any child widget.
class ButtonSpinner : public ProgressRing {
    Q_OBJECT
public:
    enum class Place { Centre, Leading };

    ButtonSpinner(QAbstractButton *button, int size, QColor color, Place place = Place::Centre, int inset = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeInButton();

    Place m_place;
    int m_inset;
};
