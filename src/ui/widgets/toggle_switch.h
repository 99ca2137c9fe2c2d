#pragma once

#include <QCheckBox>

// An on/off switch: a pill track with a round knob, the primary colour when on. A disabled switch
// still shows its value, faded. A check box underneath, so assistive technology reads its name
// and whether it is on, and Space toggles it.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(46, 28); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};
