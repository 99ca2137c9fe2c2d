#pragma once

#include "test_env.h"
#include "test_session.h"

#include "base/json_util.h"
#include "chat/services/reverb_service.h"
#include "core/log/debug_logger.h"
#include "fake_hub/fake_hub.h"
#include "fake_hub/fake_realtime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>

// The fake hub with its realtime endpoint on loopback and a user signed in to it (the channel
// authorisation needs the bearer token).
struct RealtimeRig {
    std::unique_ptr<FakeHub> hub = std::make_unique<FakeHub>();
    std::optional<TestSession> session;
    std::unique_ptr<FakeRealtime> realtime;

    RealtimeRig()
    {
        if (!hub->start()) {
            qFatal("the fake hub did not start");
        }
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok-rt"), 7);
        realtime = std::make_unique<FakeRealtime>(*hub);
    }
    ~RealtimeRig()
    {
        realtime.reset();
        hub.reset();
        session.reset();
    }
};

// The debug-log lines so far that begin with the prefix.
inline QStringList loggedLines(const QString &prefix)
{
    QStringList out;
    for (const QString &line : DebugLogger::instance().recentForTests()) {
        if (line.startsWith(prefix)) {
            out << line;
        }
    }
    return out;
}

// The developer-console lines of the realtime client while it lives (they never reach the log).
class RealtimeConsole {
public:
    RealtimeConsole()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&RealtimeConsole::handle);
    }
    ~RealtimeConsole() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "fernio.realtime") {
            lines() << message;
        }
    }
    QtMessageHandler m_previous = nullptr;
};

// Every frame a client hands to its listeners, in order.
struct FrameRecorder {
    QObject context;
    QList<QJsonObject> frames;

    explicit FrameRecorder(ReverbService &client)
    {
        // Held as Qt's JSON, which the tests compare with.
        client.listen(&context, [this](const RealtimeFrame &frame) {
            frames << QJsonDocument::fromJson(json::dump(frame.json())).object();
        });
    }
    QStringList events() const
    {
        QStringList out;
        for (const auto &f : frames) {
            out << f.value(QStringLiteral("event")).toString();
        }
        return out;
    }
    int count(const QString &event) const { return static_cast<int>(events().count(event)); }
};
