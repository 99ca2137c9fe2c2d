#include "core/call_alerts/local_notification_service.h"

#include "base/app_exception.h"
#include "base/one_shot.h"
#include "base/serial_queue.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/sip_text/sip_from_text.h"
#include "platform/app_window.h"
#include "platform/desktop_notifier.h"

#include <QDebug>

namespace {
const QString title = QStringLiteral("着信");

struct State {
    std::unique_ptr<DesktopNotifier> plugin;
    bool initialised = false;
    std::shared_ptr<OneShotEvent> pendingInit;
    // Raised by every cancel; a show that started before a cancel drops its notification.
    quint64 generation = 0;
    // The service sees shows and removals in the order they were asked for, one at a time, so a
    // removal asked for while a show is under way acts on the notification that show made.
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>();
};

State &state()
{
    static State s;
    return s;
}

// A click on the incoming-call notification brings the window to the front.
void adopt(DesktopNotifier *backend)
{
    if (!backend) {
        return;
    }
    QObject::connect(backend, &DesktopNotifier::activated, backend, [](quint32 id) {
        if (id == LocalNotificationService::incomingCallId) {
            LocalNotificationService::handleNotificationTap();
        }
    });
}

// The platform's notification service, made on first use.
DesktopNotifier &plugin()
{
    auto &s = state();
    if (!s.plugin) {
        s.plugin = std::make_unique<FreedesktopNotifier>();
        adopt(s.plugin.get());
    }
    return *s.plugin;
}

void console(const QString &prefix, std::exception_ptr error) { qWarning().noquote() << prefix + errorText(error); }

bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}
} // namespace

bool LocalNotificationService::isInitialized() { return state().initialised; }

QCoro::Task<> LocalNotificationService::init()
{
    auto &s = state();
    if (s.initialised) {
        co_return;
    }
    if (auto pending = s.pendingInit) {
        co_await *pending;
        co_return;
    }
    auto mine = std::make_shared<OneShotEvent>();
    s.pendingInit = mine;
    try {
        co_await plugin().initialize(AppVariant::displayName());
        state().initialised = true;
    } catch (...) {
        console(QStringLiteral("LocalNotificationService.init failed: "), std::current_exception());
    }
    if (state().pendingInit == mine) {
        state().pendingInit.reset();
    }
    mine->fire();
}

QCoro::Task<bool> LocalNotificationService::requestPermission()
{
    co_await init();
    const bool initialised = state().initialised;
    co_return initialised;
}

QString LocalNotificationService::toastBody(const QString &from)
{
    // The display name is chosen by the calling peer: keep it one line of plain characters.
    QString cleaned;
    const QString name = displayNameFromSipFrom(from);
    for (const char32_t c : name.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) {
            cleaned += QLatin1Char(' ');
        } else if (!isBidiControl(c)) {
            cleaned += QString::fromUcs4(&c, 1);
        }
    }
    cleaned = cleaned.simplified();
    const auto points = cleaned.toUcs4();
    if (points.size() > maxBodyLength) {
        cleaned = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), maxBodyLength - 1).trimmed()
                  + QStringLiteral("…");
    }
    return cleaned;
}

QCoro::Task<> LocalNotificationService::showIncomingCall(QString from)
{
    const quint64 generation = state().generation;
    try {
        if (!state().initialised) {
            co_await init();
        }
        if (!state().initialised || state().generation != generation) {
            co_return;
        }
        const QString body = toastBody(from);
        // Named, not a temporary of the co_await expression: GCC 12 destroys such a closure twice.
        auto step = [generation, body]() -> QCoro::Task<> {
            // A cancel that came after this show was asked for wins: the call has ended.
            if (state().generation != generation) {
                co_return;
            }
            co_await plugin().show(incomingCallId, title, body);
        };
        auto queued = state().queue->run(std::move(step));
        co_await std::move(queued);
    } catch (...) {
        console(QStringLiteral("LocalNotificationService.showIncomingCall failed: "), std::current_exception());
    }
}

QCoro::Task<> LocalNotificationService::cancelIncomingCall()
{
    ++state().generation;
    if (!state().initialised) {
        co_return;
    }
    try {
        auto step = []() -> QCoro::Task<> { co_await plugin().remove(incomingCallId); };
        auto queued = state().queue->run(std::move(step));
        co_await std::move(queued);
    } catch (...) {
        console(QStringLiteral("LocalNotificationService.cancelIncomingCall failed: "), std::current_exception());
    }
}

void LocalNotificationService::handleNotificationTap()
{
    fireAndForget(TASK_LABEL(AppWindow::bringToFront), AppWindow::bringToFront());
}

void LocalNotificationService::setBackendForTests(std::unique_ptr<DesktopNotifier> backend)
{
    auto &s = state();
    s.plugin = std::move(backend);
    adopt(s.plugin.get());
    s.initialised = false;
    s.pendingInit.reset();
    s.generation = 0;
    s.queue = std::make_unique<SerialQueue>();
}

void LocalNotificationService::resetForTests() { setBackendForTests(nullptr); }
