#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QFrame>

// The organisation and user group of the signed-in user, the progress while they load, or the
// failure with a retry.
class AccountMembershipCard : public QFrame {
    Q_OBJECT
public:
    explicit AccountMembershipCard(FernioAccountLogic *logic, QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
