#pragma once

#include <QCheckBox>

// An on/off switch: a pill track with a round knob, the primary colour when on. A disabled switch
// still shows its value, faded. A check box underneath, so assistive technology reads its name
// and whether it is on, over the whole switch it paints, and Space toggles it.
//
// switched() is the one signal of a change by the user, however it comes: a click, Space or
// assistive technology's "Toggle". A screen applies the setting there, so the switch never
// shows a state whose effect did not follow; setChecked() from code does not emit it.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(46, 28); }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user turned the switch on or off.
    void switched(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};
