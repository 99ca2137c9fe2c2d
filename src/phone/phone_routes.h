#pragma once

#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "phone/call_history_screen.h"
#include "phone/sip_home_logic.h"
#include "phone/sip_settings_screen.h"

#include <QString>
#include <QWidget>

// The routes the phone screen opens; each page owns its route name.
namespace PhoneRoute {
inline const QString &callHistory = CallHistoryScreen::routeName;
inline const QString &sipSettings = SipSettingsScreen::routeName;
inline const QString &account = FernioAccountScreen::routeName;
inline const QString &userLogin = UserLoginScreen::routeName;
} // namespace PhoneRoute

// The pages the phone screen opens, by route name: the hub account, sign-in, SIP account list,
// call history and directory pick ("directory-pick") pages.
class PhoneRoutes {
public:
    PhoneRoutes() = delete;

    // A new page for the route (the caller takes ownership); null for a route without a page.
    static QWidget *build(const QString &route, const PhoneRouteArgs &args);
};
