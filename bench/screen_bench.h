#pragma once

// What the screen benchmarks share: the fake hub with a signed-in chat user, the readings of the
// clock and the wait for a painted frame.

#include "auth/auth_service.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "fake_hub/fake_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace ScreenBench {

inline double ms(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Starts the hub and signs a chat user in against it; says so and gives false when it does not start.
inline bool startSignedInHub(FakeHub &hub)
{
    if (!hub.start()) {
        std::fprintf(stderr, "fake hub did not start\n");
        return false;
    }
    Brand::setHubBaseUrlForTests(hub.baseUrl());
    AuthService::setStateForTests(QStringLiteral("tok"), 1, QStringLiteral("自分"));
    AppVariant::setCurrentForTests(AppVariantId::chat);
    return true;
}

// Runs events until done() holds after a paint of watched, at most 20 s; the time from timer's start.
inline double untilPainted(QWidget *watched, const QElapsedTimer &timer, const std::function<bool()> &done)
{
    struct Watcher : QObject {
        std::function<bool()> done;
        const QElapsedTimer *timer = nullptr;
        double at = -1;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && at < 0 && done()) {
                at = ms(*timer);
            }
            return false;
        }
    } watcher;
    watcher.done = done;
    watcher.timer = &timer;
    watched->installEventFilter(&watcher);
    QElapsedTimer limit;
    limit.start();
    while (watcher.at < 0 && limit.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    watched->removeEventFilter(&watcher);
    return watcher.at;
}

} // namespace ScreenBench
