#pragma once

#include "phone/home/sip_home_view.h"

#include <QString>

class QWidget;

// Builds the pages the phone screen opens, by their route name (PhoneRouteName): the hub
// account, sign-in, SIP account list, call history and directory pick pages.
class PhonePageFactory {
public:
    PhonePageFactory() = delete;

    // A new page for the route (the caller takes ownership); null for a route without a page.
    static QWidget *build(const QString &route, const PhoneRouteArgs &args);
};
