#pragma once

#include "test_env.h"
#include "test_session.h"

#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "fake_hub/fake_hub.h"
#include "ui/widgets/app_message.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

namespace RoomScreensTest {

// JSON text written with single quotes (moc mis-reads raw string literals).
inline QByteArray q(const char *text) { return QByteArray(text).replace('\'', '"'); }
inline QByteArray q(const QString &text) { return text.toUtf8().replace('\'', '"'); }

// The signed-in user of every case; the owner in the fixtures unless a case says otherwise.
inline constexpr qint64 me = 1;
inline constexpr qint64 roomId = 7;

// Runs the event loop until the condition holds, at most timeoutMs; returns whether it held.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The text of the app message now shown; empty when none.
inline QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

// The compact JSON body of the last request of that method and path.
inline QByteArray lastBody(const FakeHub &hub, const QByteArray &method, const QString &path)
{
    return hub.lastRequest(method, path).body;
}

// Saves the whole scrolling column of a page (not only what its window shows) on the page
// background, when SCREENSHOT_DIR is set.
inline void saveWholeColumn(QWidget *content, const QString &name)
{
    if (!Screenshots::enabled() || !content) {
        return;
    }
    content->adjustSize();
    QPixmap pixmap(content->size() * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(QColor::fromRgba(ThemeColors::pageBackground));
    content->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    QDir().mkpath(qEnvironmentVariable("SCREENSHOT_DIR"));
    pixmap.save(qEnvironmentVariable("SCREENSHOT_DIR") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A clean hub, the token held by user `me`, the chat variant, a fresh debug-log record.
class HubFixture {
public:
    bool start() { return hub.start(); }
    void reset(AppVariantId variant = AppVariantId::chat)
    {
        TestEnv::reset();
        // Answers a case held and left behind go out now, so they cannot stand in for the next one's.
        hub.release();
        hub.clearRoutes();
        hub.clearRequests();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("tok-1"), me, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(variant);
        DebugLogger::instance().setRecordForTests(true);
        DebugLogger::instance().clearRecentForTests();
    }
    void finish()
    {
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    FakeHub hub;
    std::optional<TestSession> session;
};

// A queue of scripted answers of one kind of dialog; an empty queue answers `fallback`.
template <typename T>
struct Answers {
    std::deque<T> queue;
    T fallback{};
    int asked = 0;

    T next()
    {
        ++asked;
        if (queue.empty()) {
            return fallback;
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    }
    void push(T value) { queue.push_back(std::move(value)); }
};

} // namespace RoomScreensTest
