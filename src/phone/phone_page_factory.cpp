/*
 * Picks a page by comparing the route with the known names in turn and creates it on the spot, so
 * each call gives a fresh page; of the arguments, a page receives just the callback it needs.
 */
#include "phone/phone_page_factory.h"

#include "auth/auth_service.h"
#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "phone/directory/directory_screen.h"
#include "phone/history/call_history_screen.h"
#include "phone/phone_route_names.h"
#include "phone/settings/sip_settings_screen.h"

QWidget *PhonePageFactory::build(const QString &route, const PhoneRouteArgs &args)
{
    if (route == PhoneRouteName::callHistory) {
        return new CallHistoryScreen();
    }
    if (route == PhoneRouteName::directoryPick) {
        return new DirectoryScreen(true);
    }
    if (route == PhoneRouteName::sipSettings) {
        return new SipSettingsScreen(args.onActiveAccountChanged);
    }
    if (route == PhoneRouteName::account) {
        return new FernioAccountScreen(AuthService::account());
    }
    if (route == PhoneRouteName::userLogin) {
        return new UserLoginScreen(AuthService::account(), args.onKioskSetup);
    }
    // No name matched: callers must be ready for null before they show the result.
    return nullptr;
}
