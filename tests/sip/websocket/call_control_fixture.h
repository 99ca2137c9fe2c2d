#pragma once

#include "fake_hub/fake_call_hub.h"
#include "test_env.h"
#include "test_session.h"

#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "sip/websocket/call_control_service.h"

#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <optional>

// A signed-in user, the fake hub with its call side, and the control service reset, for the
// tests of the WebSocket call path. Time is virtual (the test file switches it on first).
struct CallControlFixture {
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;
    std::unique_ptr<FakeCallHub> calls;

    bool setUp()
    {
        TestEnv::reset();
        session.reset();
        CallControlService::resetForTests();
        CallControlService::setJitterForTests([] { return 0; });
        hub = std::make_unique<FakeHub>();
        if (!hub->start()) {
            return false;
        }
        session.emplace(hub->baseUrl());
        calls = std::make_unique<FakeCallHub>(*hub, QStringLiteral("tok-1"));
        session->signIn(QStringLiteral("tok-1"), 7);
        return true;
    }

    void tearDown()
    {
        // Closing the channel first lets nothing of this case reach the next one.
        TestEnv::await(CallControlService::instance().disconnect());
        CallControlService::resetForTests();
        calls.reset();
        hub.reset();
        session.reset();
    }

    static CallControlService &service() { return CallControlService::instance(); }

    // Connects with the hub choosing the WebSocket path; true once the channel is open.
    bool connectChannel()
    {
        calls->answerWebSocket();
        const int before = calls->controlConnectionCount();
        TestEnv::await(service().connect());
        return service().isConnected() && calls->waitForControl(before + 1);
    }

    // The reconnection delays logged so far, in milliseconds.
    static QList<int> loggedDelays()
    {
        static const QRegularExpression line(QStringLiteral("^CallControlService: (\\d+)ms 後に繋ぎ直す"));
        QList<int> delays;
        for (const QString &entry : DebugLogger::instance().recentForTests()) {
            if (const auto m = line.match(entry); m.hasMatch()) {
                delays << m.captured(1).toInt();
            }
        }
        return delays;
    }

    static bool logged(const QString &fragment) { return DebugLogger::instance().loggedForTests(fragment); }
};
