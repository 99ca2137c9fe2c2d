#pragma once

#include <QAbstractButton>

// An on/off switch: a pill track with a round knob, the primary colour when on. A disabled switch
// still shows its value, faded.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(46, 28); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
