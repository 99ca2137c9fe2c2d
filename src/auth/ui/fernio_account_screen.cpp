#include "auth/ui/fernio_account_screen.h"

#include "app/widgets/placeholder_page.h"

#include <QVBoxLayout>

FernioAccountScreen::FernioAccountScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fernioAccountScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("アカウント"),
                                          QStringLiteral("アカウント画面はこのバージョンではまだ利用できません。"), this));
}
