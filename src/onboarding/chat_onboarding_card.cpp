/*
 * Turns two facts, whether a room exists and whether the microphone is granted, into two steps and
 * hands them to a nested checklist that draws them. A change of either fact goes through
 * refresh(), which rebuilds the steps and then settles the card's own visibility. The microphone
 * step's action leads to requestMic(), which ends in reload(), so its result comes back by the
 * same path as a return to the foreground.
 */
#include "onboarding/chat_onboarding_card.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "onboarding/microphone_permission.h"
#include "onboarding/onboarding_checklist.h"
#include "platform/app_lifecycle.h"

#include <QVBoxLayout>

#include <optional>

ChatOnboardingCard::ChatOnboardingCard(bool hasRoom, std::function<void()> onCreateRoom, QWidget *parent)
    : AutoHidingWidget(parent), m_hasRoom(hasRoom), m_onCreateRoom(std::move(onCreateRoom))
{
    setObjectName(QStringLiteral("chatOnboardingCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_checklist = new OnboardingChecklist(
        title(), {}, [this] { dismiss(); }, this);
    layout->addWidget(m_checklist);
    // The microphone has not been read yet, so m_micGranted is still false and its step is drawn
    // as open until reload() has an answer.
    refresh();

    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this,
            [this] { fireAndForget(TASK_LABEL(ChatOnboardingCard::reload), reload()); });
    fireAndForget(TASK_LABEL(ChatOnboardingCard::reload), reload());
}

QString ChatOnboardingCard::title()
{
    return QStringLiteral("はじめに — ") + AppVariant::displayName() + QStringLiteral(" の使い方");
}

QList<OnboardingStep> ChatOnboardingCard::buildSteps(bool hasRoom, bool micGranted, std::function<void()> onCreateRoom,
                                                     std::function<void()> onRequestMic)
{
    OnboardingStep room;
    room.title = QStringLiteral("最初のチャットを始める");
    room.description = QStringLiteral("ルームを作成（または参加）して、メンバーとチャット・通話を始めましょう。");
    room.isDone = hasRoom;
    room.isRequired = true;
    room.actionLabel = QStringLiteral("ルームを作成");
    room.onAction = std::move(onCreateRoom);
    room.guideUrl = Brand::guideUrl(QStringLiteral("/guide/chat-usage#rooms"));

    OnboardingStep mic;
    mic.title = QStringLiteral("マイクを許可する（任意）");
    mic.description = QStringLiteral("通話するときのために、マイクへのアクセスを許可してください。");
    mic.isDone = micGranted;
    mic.isRequired = false;
    mic.actionLabel = QStringLiteral("マイクを許可");
    mic.onAction = std::move(onRequestMic);
    mic.guideUrl = Brand::guideUrl(QStringLiteral("/guide/microphone"));
    return {room, mic};
}

// With a room but no microphone the only required step is done, so isDrawn() is false and the card
// goes, although the optional step is still open.
bool ChatOnboardingCard::hasContent() const { return !m_dismissed && m_checklist && m_checklist->isDrawn(); }

void ChatOnboardingCard::setHasRoom(bool hasRoom)
{
    if (m_hasRoom == hasRoom) {
        return;
    }
    m_hasRoom = hasRoom;
    refresh();
}

// After a dismissal the checklist keeps its old steps; the visibility update still runs, and
// hasContent() then answers false.
void ChatOnboardingCard::refresh()
{
    if (!m_dismissed) {
        m_checklist->setContent(title(), buildSteps(m_hasRoom, m_micGranted, m_onCreateRoom, [this] {
                                    fireAndForget(TASK_LABEL(ChatOnboardingCard::requestMic), requestMic());
                                }));
    }
    updateAutoVisibility();
}

void ChatOnboardingCard::dismiss()
{
    m_dismissed = true;
    updateAutoVisibility();
}

QCoro::Task<> ChatOnboardingCard::reload()
{
    // Stays empty when the read fails, so m_micGranted keeps its last value and nothing is
    // redrawn.
    std::optional<MicrophonePermissionStatus> status;
    try {
        status = co_await whileAlive(this, MicrophonePermission::instance().status());
    } catch (const std::exception &) {
        // A status that cannot be read changes nothing.
    }
    if (status) {
        m_micGranted = *status == MicrophonePermissionStatus::granted;
        refresh();
    }
}

QCoro::Task<> ChatOnboardingCard::requestMic()
{
    auto &permission = MicrophonePermission::instance();
    try {
        const auto answer = co_await whileAlive(this, permission.request());
        // A plain denial does not open the settings. DesktopMicrophonePermission answers only
        // granted or denied, so with it this branch is not taken.
        if (answer == MicrophonePermissionStatus::permanentlyDenied) {
            co_await whileAlive(this, permission.openAppSettings());
        }
    } catch (const std::exception &) {
        // A request or a settings page that fails is ignored; the status is read again below.
    }
    // Stands after the handler because C++ does not allow co_await inside a catch block; this way
    // it follows success and a caught failure alike.
    co_await reload();
}
