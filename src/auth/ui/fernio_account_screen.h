#pragma once

#include <QWidget>

// The hub account page. This build shows a neutral page in its place.
class FernioAccountScreen : public QWidget {
    Q_OBJECT
public:
    explicit FernioAccountScreen(QWidget *parent = nullptr);
};
