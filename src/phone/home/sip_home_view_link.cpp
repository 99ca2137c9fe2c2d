/*
 * Passes the phone's messages and prompts on to the screen attached at the moment. attach() and
 * detach() set the pointer that the message and prompt calls test first: with no view a message is
 * logged, a call failure is dropped and a transfer prompt gives none.
 */
#include "phone/home/sip_home_view_link.h"

#include "core/brand/app_variant.h"
#include "core/log/log_line.h"
#include "sip/utils/sip_reason.h"

void SipHomeViewLink::attach(SipHomeView *view, const SipHomeSettings &settings)
{
    m_view = view;
    m_settings = settings;
    m_loginPromptDismissed = false;
}

bool SipHomeViewLink::detach(SipHomeView *view)
{
    // A replaced screen may detach after its successor has attached; it must not clear the newer
    // view.
    if (m_view != view) {
        return false;
    }
    m_view = nullptr;
    return true;
}

bool SipHomeViewLink::isChatFlavor(const std::optional<bool> &sipFlavorOverride)
{
    if (sipFlavorOverride) {
        return !*sipFlavorOverride;
    }
    return AppVariant::current() == AppVariantId::chat;
}

void SipHomeViewLink::message(const QString &text) const
{
    if (m_view) {
        m_view->showMessage(text);
    } else {
        logLine(QStringLiteral("通知メッセージを表示できませんでした（画面が無い）: ") + text);
    }
}

void SipHomeViewLink::messageWithAction(const QString &text, const QString &actionLabel,
                                        std::function<void()> onAction) const
{
    if (m_view) {
        m_view->showMessageWithAction(text, actionLabel, std::move(onAction));
    } else {
        // message() finds no view either, so the text is logged and onAction is dropped.
        message(text);
    }
}

void SipHomeViewLink::showCallFailed(const QString &errorText) const
{
    if (!m_view) {
        return;
    }
    if (isMicrophoneError(errorText)) {
        m_view->showMicrophoneDialog();
        return;
    }
    message(QStringLiteral("発信に失敗しました: ") + humanizeSipReason(errorText));
}

QCoro::Task<std::optional<QString>> SipHomeViewLink::promptTransferDestination() const
{
    if (!m_view) {
        co_return std::nullopt;
    }
    co_return co_await m_view->promptTransferDestination();
}
