#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QFrame>

// The window switches: always on top, and the two-pane layout.
class AccountWindowCard : public QFrame {
    Q_OBJECT
public:
    explicit AccountWindowCard(FernioAccountLogic *logic, QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
