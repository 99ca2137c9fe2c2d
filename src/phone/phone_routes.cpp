/*
 * Turns a route name into a new page by comparing it with the names the page classes hold, so a
 * route renamed in its page class is followed here without an edit.
 */
#include "phone/phone_routes.h"

#include "phone/directory_screen.h"

QWidget *PhoneRoutes::build(const QString &route, const PhoneRouteArgs &args)
{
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
    return nullptr;
}
