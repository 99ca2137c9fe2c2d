#include "phone/phone_routes.h"

#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "phone/call_history_screen.h"
#include "phone/directory_screen.h"
#include "phone/sip_settings_screen.h"
#include "ui/widgets/placeholder_page.h"

#include <QMap>

namespace {

QMap<QString, PhoneRoutes::Factory> &factories()
{
    static QMap<QString, PhoneRoutes::Factory> map;
    return map;
}

QString titleOf(const QString &route)
{
    if (route == PhoneRoute::callHistory) {
        return QStringLiteral("通話履歴");
    }
    if (route == PhoneRoute::sipSettings) {
        return QStringLiteral("SIP アカウント");
    }
    return route;
}

} // namespace

void PhoneRoutes::setFactory(const QString &route, Factory factory) { factories()[route] = std::move(factory); }

bool PhoneRoutes::hasFactory(const QString &route) { return factories().contains(route); }

QWidget *PhoneRoutes::build(const QString &route, const PhoneRouteArgs &args)
{
    if (const auto it = factories().constFind(route); it != factories().constEnd() && *it) {
        return (*it)(args);
    }
    if (route == PhoneRoute::callHistory) {
        return new CallHistoryScreen();
    }
    if (route == DirectoryScreen::pickRouteName) {
        return new DirectoryScreen(true);
    }
    if (route == PhoneRoute::sipSettings) {
        return new SipSettingsScreen(args.onActiveAccountChanged);
    }
    if (route == PhoneRoute::account) {
        return new FernioAccountScreen();
    }
    if (route == PhoneRoute::userLogin) {
        return new UserLoginScreen(args.onKioskSetup);
    }
    return new PlaceholderPage(titleOf(route), QStringLiteral("この画面はこのバージョンではまだ利用できません。"));
}

void PhoneRoutes::resetForTests() { factories().clear(); }
