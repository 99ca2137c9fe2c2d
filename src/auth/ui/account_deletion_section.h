#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QWidget>

// The account deletion: its button, or the scheduled deletion with its cancel.
class AccountDeletionSection : public QWidget {
    Q_OBJECT
public:
    explicit AccountDeletionSection(FernioAccountLogic *logic, QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
