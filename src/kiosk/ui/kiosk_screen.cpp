#include "kiosk/ui/kiosk_screen.h"

#include "phone/sip_home_screen.h"
#include "ui/widgets/placeholder_page.h"

#include <QVBoxLayout>

KioskScreen::KioskScreen(KioskController *controller, std::function<void()> onExit, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_onExit(std::move(onExit))
{
    setObjectName(QStringLiteral("kioskScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    SIPHomeScreen::Settings settings;
    settings.autofocus = true;
    settings.sipFlavorOverride = false;
    layout->addWidget(new SIPHomeScreen(settings, this));
}

KioskQrScanScreen::KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_onActivated(std::move(onActivated))
{
    setObjectName(QStringLiteral("kioskQrScanScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("据え置き端末の設定"),
                                          QStringLiteral("据え置き端末の設定はこのバージョンではまだ利用できません。"),
                                          this));
}
