#pragma once

#include "auth/ui/fernio_account_logic.h"

#include <QFrame>

class AccountAvatarSlot;
// The profile card: the avatar, the name with its edit button, the sign-in state, the e-mail, the own
// PBX extension and its state, and the sign-in or sign-out.
class AccountProfileCard : public QFrame {
    Q_OBJECT
public:
    explicit AccountProfileCard(FernioAccountLogic *logic, AccountAvatarSlot *avatarSlot, qreal ratio,
                                QWidget *parent = nullptr);

private:
    FernioAccountLogic *m_logic;
};
