#pragma once

// What the screen benchmarks share: the fake hub with a signed-in chat user, the readings of the
// clock and the wait for the frame the user sees.

#include "auth/auth_service.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "fake_hub/fake_hub.h"
#include "painted_frame.h"

#include <cstdio>

namespace ScreenBench {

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

} // namespace ScreenBench
