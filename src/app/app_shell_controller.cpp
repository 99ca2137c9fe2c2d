#include "app/app_shell_controller.h"

#include "auth/auth_session.h"
#include "base/clock.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "core/window/show_call_screen_request.h"
#include "core/window/window_settings.h"
#include "kiosk/kiosk_controller.h"
#include "platform/app_lifecycle.h"
#include "sip/call_ui_state.h"

#include <algorithm>

AppShellController::AppShellController(KioskController *kiosk, AuthSession &session, AppShellServices services,
                                       QObject *parent)
    : QObject(parent), m_kiosk(kiosk), m_session(session), m_services(std::move(services)), m_index(defaultIndex())
{}

AppShellController::~AppShellController() = default;

int AppShellController::defaultIndex() const { return AppVariant::isChat() ? 2 : 1; }

bool AppShellController::signedIn() const { return m_session.isAuthenticated(); }

void AppShellController::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    fireAndForget(TASK_LABEL(AppShellController::readKioskState), readKioskState());

    m_session.authRevision().listen(this, [this] { onAuthChanged(); });
    m_session.loading().listen(this, [this] { emit changed(); });
    m_session.signInRefused().listen(this, [this] { onSignInRefusedChanged(); });
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] { onResumed(); });
    OutgoingCallRequest::notifier().listen(this, [this] { onOutgoingCallRequested(); });
    ActiveCallSignal::active().listen(this, [this] { onActiveCallChanged(); });
    ShowCallScreenRequest::requests().listen(this, [this] { onShowCallScreenRequested(); });
    WindowSettings::twoPaneEnabled().listen(this, [this] { emit changed(); });
    // The synchronisation and the unread poll start once the kiosk state is known
    // (readKioskState): a kiosk runs neither.
}

void AppShellController::startSignedInWork()
{
    if (!signedIn() || !m_kioskKnown || m_kioskActive) {
        return;
    }
    fireAndForget(TASK_LABEL(AppShellController::autoSyncOnStart), autoSyncOnStart());
    startUnreadPolling();
}

QCoro::Task<> AppShellController::readKioskState()
{
    bool active = false;
    try {
        active = m_kiosk ? co_await whileAlive(this, m_kiosk->isActive()) : false;
    } catch (const std::exception &e) {
        // A store that cannot answer must not lock the user out of the application.
        DebugLogger::instance().log(
            QStringLiteral("AppShell: 据え置き端末モードを確認できませんでした（通常表示にする）"), e);
    }
    m_kioskKnown = true;
    m_kioskActive = active;
    emit changed();
    startSignedInWork();
}

void AppShellController::setWindowSize(QSize size)
{
    if (size == m_windowSize) {
        return;
    }
    const bool wasWide = isWide();
    m_windowSize = size;
    if (wasWide != isWide()) {
        emit changed();
    }
}

bool AppShellController::isWideLayout(QSize size, bool twoPaneEnabled)
{
    const int shorter = std::min(size.width(), size.height());
    return (twoPaneEnabled || shorter >= 600) && size.width() >= 900;
}

bool AppShellController::isWide() const { return isWideLayout(m_windowSize, WindowSettings::twoPaneEnabled().value()); }

bool AppShellController::acceptsInput() const { return m_kioskKnown && !m_session.loading().value(); }

AppShellContent AppShellController::content() const
{
    if (m_kioskActive) {
        return AppShellContent::kiosk;
    }
    if (m_session.loading().value()) {
        // The first frame comes before the token is read: it shows the signed-out screen unless
        // the preferences say a sign-in is there, whose pages wait for the token.
        return m_session.signInExpected() ? AppShellContent::neutral : AppShellContent::signedOut;
    }
    if (!signedIn()) {
        return AppShellContent::signedOut;
    }
    // A hub user's pages wait for the kiosk state: a terminal must not show them for a moment.
    if (!m_kioskKnown) {
        return AppShellContent::neutral;
    }
    return isWide() ? AppShellContent::signedInWide : AppShellContent::signedInNarrow;
}

bool AppShellController::phoneAutofocus() const { return isWide() || m_index == 1; }

QString AppShellController::badgeText(int count)
{
    if (count < 1) {
        return {};
    }
    if (count < 100) {
        return QString::number(count);
    }
    return QStringLiteral("99+");
}

void AppShellController::selectTab(int index)
{
    m_index = std::clamp(index, 0, 2);
    // The user's own choice ends any pending return after a call.
    m_indexBeforeCall.reset();
    emit changed();
    fireAndForget(TASK_LABEL(AppShellController::refreshChatUnread), refreshChatUnread());
}

void AppShellController::setKioskActive(bool active)
{
    m_kioskKnown = true;
    if (m_kioskActive == active) {
        return;
    }
    m_kioskActive = active;
    if (active) {
        stopUnreadPolling();
    }
    emit changed();
    startSignedInWork();
}

void AppShellController::onAuthChanged()
{
    if (!signedIn()) {
        m_index = defaultIndex();
        m_chatUnread = 0;
    }
    emit changed();
    if (signedIn()) {
        startSignedInWork();
    } else {
        stopUnreadPolling();
    }
}

void AppShellController::onSignInRefusedChanged()
{
    if (!signedIn()) {
        return;
    }
    if (m_session.signInRefused().value()) {
        // Polling a hub that refuses the sign-in would fail every 15 s for ever.
        DebugLogger::instance().log(
            QStringLiteral("AppShell: ログインが受け付けられないため未読件数の定期取得を止める"));
        stopUnreadPolling();
    } else if (!m_unreadTimer) {
        startUnreadPolling();
    }
}

void AppShellController::onResumed()
{
    // One poll tells whether the hub takes the sign-in again; a success resumes the period.
    if (signedIn() && m_session.signInRefused().value()) {
        fireAndForget(TASK_LABEL(AppShellController::refreshChatUnread), refreshChatUnread());
    }
}

void AppShellController::moveToPhone()
{
    if (!m_indexBeforeCall) {
        m_indexBeforeCall = m_index;
    }
    m_index = 1;
    emit changed();
}

void AppShellController::onOutgoingCallRequested()
{
    if (!OutgoingCallRequest::notifier().value().has_value()) {
        return;
    }
    if (WindowSettings::twoPaneEnabled().value()) {
        return;
    }
    // Also when the phone page is already selected: the page to return to is remembered.
    moveToPhone();
}

void AppShellController::onShowCallScreenRequested()
{
    if (WindowSettings::twoPaneEnabled().value() || m_index == 1) {
        return;
    }
    moveToPhone();
}

void AppShellController::onActiveCallChanged()
{
    if (ActiveCallSignal::active().value()) {
        if (m_index != 1 && !WindowSettings::twoPaneEnabled().value()) {
            moveToPhone();
        }
        return;
    }
    if (m_indexBeforeCall) {
        m_index = *m_indexBeforeCall;
        m_indexBeforeCall.reset();
        emit changed();
    }
}

void AppShellController::startUnreadPolling()
{
    if (m_session.signInRefused().value()) {
        return;
    }
    fireAndForget(TASK_LABEL(AppShellController::refreshChatUnread), refreshChatUnread());
    if (m_unreadTimer) {
        m_unreadTimer->stop();
    }
    m_unreadTimer = std::make_unique<AppTimer>();
    m_unreadTimer->setInterval(unreadPollMs);
    connect(m_unreadTimer.get(), &AppTimer::timeout, this,
            [this] { fireAndForget(TASK_LABEL(AppShellController::refreshChatUnread), refreshChatUnread()); });
    m_unreadTimer->start();
}

void AppShellController::stopUnreadPolling()
{
    if (m_unreadTimer) {
        m_unreadTimer->stop();
        m_unreadTimer.reset();
    }
}

QCoro::Task<> AppShellController::refreshChatUnread()
{
    if (!signedIn() || m_kioskActive || !m_services.fetchChatUnreadCount) {
        co_return;
    }
    // An answer that arrives after a sign-out or a change of user belongs to someone else.
    const auto generation = m_session.signInGeneration();
    try {
        const int count = co_await whileAlive(this, m_services.fetchChatUnreadCount());
        if (generation != m_session.signInGeneration() || !signedIn()) {
            co_return;
        }
        // The hub answered this sign-in: it takes it again.
        m_session.clearSignInRefused();
        if (count != m_chatUnread) {
            m_chatUnread = count;
            emit changed();
        }
    } catch (const std::exception &e) {
        DebugLogger::instance().log(
            QStringLiteral("AppShell._refreshChatUnread: 未読件数の取得に失敗（バッジ更新を見送り）"), e);
    }
}

QCoro::Task<> AppShellController::autoSyncOnStart()
{
    if (m_services.runAccountSync) {
        try {
            co_await whileAlive(this, m_services.runAccountSync());
        } catch (const std::exception &e) {
            DebugLogger::instance().log(
                QStringLiteral("AppShell._autoSyncOnStart: 起動時の自動同期に失敗（ベストエフォート）"), e);
        }
    }
    if (m_services.onAppResumed) {
        m_services.onAppResumed();
    }
}
