#pragma once

// What the screen benchmarks share: the fake hub with a signed-in chat user, the readings of the
// clock and the wait for the frame the user sees.

#include "core/brand/app_variant.h"
#include "fake_hub/fake_hub.h"
#include "painted_frame.h"
#include "test_session.h"

#include <cstdio>

namespace ScreenBench {

// Starts the hub and signs a chat user in against it in the session made over it; says so and
// gives false when it does not start.
inline bool startSignedInHub(FakeHub &hub, std::optional<TestSession> &session)
{
    if (!hub.start()) {
        std::fprintf(stderr, "fake hub did not start\n");
        return false;
    }
    session.emplace(hub.baseUrl());
    session->signIn(QStringLiteral("tok"), 1, QStringLiteral("自分"));
    AppVariant::setCurrentForTests(AppVariantId::chat);
    return true;
}

} // namespace ScreenBench
