#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QFrame>

// The link rows: the usage guide, the feedback form and the feedback history with its unread count.
// Made only when the logic offers at least one.
class AccountLinksCard : public QFrame {
    Q_OBJECT
public:
    explicit AccountLinksCard(FernioAccountLogic *logic, QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
