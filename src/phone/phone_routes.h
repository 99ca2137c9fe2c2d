#pragma once

#include "phone/sip_home_logic.h"

#include <QString>
#include <QWidget>

#include <functional>

// The pages the phone screen opens, by route name. The hub account and sign-in pages are built
// in; the SIP account list and the call history register their factory when they exist. A route
// without a factory opens a notice page, so the buttons work in every build.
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
