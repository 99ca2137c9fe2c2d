#include "auth/ui/user_login_screen.h"

#include "app/widgets/placeholder_page.h"

#include <QVBoxLayout>

UserLoginScreen::UserLoginScreen(std::function<void()> onEnterKioskSetup, QWidget *parent)
    : QWidget(parent), m_onEnterKioskSetup(std::move(onEnterKioskSetup))
{
    setObjectName(QStringLiteral("userLoginScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("ログイン"),
                                          QStringLiteral("ログインはこのバージョンではまだ利用できません。"), this));
}
