#pragma once

#include "phone/sip_home_logic.h"

#include <QString>
#include <QWidget>

#include <functional>

// The pages the phone screen opens, by route name. The hub account, sign-in, SIP account list,
// call history and directory pick ("directory-pick") pages are built in; a registered factory
// takes precedence. A route without a page opens a notice page, so the buttons work in every
// build.
class PhoneRoutes {
public:
    PhoneRoutes() = delete;

    using Factory = std::function<QWidget *(const PhoneRouteArgs &args)>;

    static void setFactory(const QString &route, Factory factory);
    static bool hasFactory(const QString &route);
    // A new page for the route (the caller takes ownership).
    static QWidget *build(const QString &route, const PhoneRouteArgs &args);

    static void resetForTests();
};
