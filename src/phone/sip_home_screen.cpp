#include "phone/sip_home_screen.h"

#include "ui/widgets/placeholder_page.h"

#include <QVBoxLayout>

SIPHomeScreen::SIPHomeScreen(Settings settings, QWidget *parent) : QWidget(parent), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("sipHomeScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("電話"),
                                          QStringLiteral("電話機能はこのバージョンではまだ利用できません。"), this));
}

void SIPHomeScreen::setAutofocus(bool autofocus) { m_settings.autofocus = autofocus; }
