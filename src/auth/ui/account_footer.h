#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QWidget>

// The version with its update state, and the hub's web host.
class AccountFooter : public QWidget {
    Q_OBJECT
public:
    explicit AccountFooter(FernioAccountLogic *logic, QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
