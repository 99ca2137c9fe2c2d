// The telephony part of the room settings logic: the record, the incoming mode with its
// announcement, the recording switches, the AI agent entry, the no-answer action, the business
// hours and the call targets. Nothing changes on screen before the hub has confirmed it: every
// change is sent and the record is read again.

#include "chat/screens/settings/room_settings_logic.h"

#include "base/task_util.h"

#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "core/errors/user_facing_error.h"

using namespace RoomSettingsRules;

namespace {
// The helper of the same name in the other source file is local to that file, so this one needs
// its own.
QString failure(const QString &prefix, const std::exception_ptr &error) { return prefix + userFacingError(error); }
} // namespace

// Run at opening and again after each accepted change. A failed read shows no message, so a caller
// that goes on to report success does so with the old record still on screen.
QCoro::Task<> RoomSettingsLogic::loadTelephony()
{
    if (!showPhoneSection()) {
        co_return;
    }
    // Without an answer the sections keep the last record (or stay hidden).
    auto info = co_await tryWhileAlive(this, ChatApiService::fetchRoomTelephony(m_room.id));
    if (info) {
        // The whole record is replaced, so callers must not hold references into it across a wait.
        m_telephony = std::move(*info);
        notify();
    }
}

QCoro::Task<> RoomSettingsLogic::editIncomingMode()
{
    // The dialog is built from the record, so without one there is nothing to edit.
    if (!m_telephony) {
        co_return;
    }
    const auto chosen =
        co_await whileAlive(this, m_view->chooseIncomingMode(offeredIncomingModes(m_telephony->announceSoundAvailable),
                                                             incomingModeDialogStart(m_telephony->incomingMode)));
    // The outer optional is empty when the dialog was cancelled; an inner none is a real answer
    // and goes on. The record is tested again because it is read after a wait.
    if (!chosen || !m_telephony) {
        co_return;
    }
    // Compared with the stored mode, not with the dialog's start: a stored "ai_agent" saved
    // unchanged is written as "none".
    const std::optional<QString> mode = incomingModeToSave(*chosen, m_telephony->incomingMode);
    // None means there is nothing to write, so neither a request nor a message follows.
    if (!mode) {
        co_return;
    }
    // Only the incoming mode is filled in; the other fields of the update stay as they were
    // constructed.
    RoomTelephonySettingsUpdate update;
    update.incomingMode = *mode;
    const auto updated = co_await tryWhileAlive(this, ChatApiService::updateRoomTelephonySettings(m_room.id, update));
    if (!updated) {
        message(failure(QStringLiteral("更新失敗: "), updated.error()));
        co_return;
    }
    // The record is read before the message appears, so the screen normally shows the new mode by
    // the time the user is told.
    co_await whileAlive(this, loadTelephony());
    message(QStringLiteral("着信方式を更新しました"));
}

QCoro::Task<> RoomSettingsLogic::editAnnounceSound()
{
    const std::optional<AnnounceSoundRequest> request = co_await whileAlive(this, m_view->askAnnounceSound());
    if (!request) {
        co_return;
    }
    const QString text = request->text.trimmed();
    // Text made only of spaces is treated like a cancelled dialog: nothing is registered and no
    // message is shown.
    if (text.isEmpty()) {
        co_return;
    }
    const auto registered =
        co_await tryWhileAlive(this, ChatApiService::registerRoomAnnounceSound(m_room.id, request->gender, text));
    if (!registered) {
        message(failure(QStringLiteral("登録失敗: "), registered.error()));
        co_return;
    }
    co_await whileAlive(this, loadTelephony());
    message(QStringLiteral("音声を登録しました"));
}

QCoro::Task<> RoomSettingsLogic::deleteAnnounceSound()
{
    // The mode is copied before the dialog opens, because the question's wording depends on it.
    // The deletion itself does not need the record, so a missing one does not stop it.
    const QString mode = m_telephony ? m_telephony->incomingMode : QString();
    const bool confirmed = co_await whileAlive(this, m_view->confirmAnnounceDelete(announceDeleteText(mode)));
    if (!confirmed) {
        co_return;
    }
    const auto deleted = co_await tryWhileAlive(this, ChatApiService::deleteRoomAnnounceSound(m_room.id));
    if (!deleted) {
        message(failure(QStringLiteral("削除失敗: "), deleted.error()));
        co_return;
    }
    co_await whileAlive(this, loadTelephony());
    message(QStringLiteral("音声を削除しました"));
}

QCoro::Task<> RoomSettingsLogic::saveRecordingSettings(RoomTelephonySettingsUpdate oneSwitch)
{
    // The flag is shared by all the recording switches, so while one is being saved a press on
    // another is dropped rather than queued.
    if (m_savingRecording) {
        co_return;
    }
    m_savingRecording = true;
    notify();
    const auto updated =
        co_await tryWhileAlive(this, ChatApiService::updateRoomTelephonySettings(m_room.id, oneSwitch));
    if (updated) {
        // The switch moves only when the record read again says so.
        co_await whileAlive(this, loadTelephony());
    } else {
        message(userFacingError(updated.error()));
    }
    // Lowered only after the reload has finished, so no switch can be pressed while the screen
    // still shows the old record.
    m_savingRecording = false;
    notify();
}

QCoro::Task<> RoomSettingsLogic::openAiAgent()
{
    const bool saved = co_await whileAlive(this, m_view->openAiAgent(m_room.id));
    // The agent screen does its own saving, so only the record is read again here. On false
    // nothing is reloaded.
    if (saved) {
        co_await whileAlive(this, loadTelephony());
    }
}

QCoro::Task<> RoomSettingsLogic::editVoicemailSettings()
{
    if (!m_telephony) {
        co_return;
    }
    // The offer and the starting choice are taken from the record before the dialog opens, so a
    // reload in the meantime does not alter an open dialog.
    const QStringList offered = offeredNoAnswerActions(m_telephony->aiAgentAvailable, m_telephony->aiAgentConfigured);
    const NoAnswerChoice start{m_telephony->noAnswerAction, m_telephony->ringTimeout};
    const std::optional<NoAnswerChoice> choice =
        co_await whileAlive(this, m_view->chooseNoAnswer(offered, start, m_telephony->incomingMode));
    if (!choice || !m_telephony) {
        co_return;
    }
    // A drop-down left without a choice is saved as "voicemail", so the action is always written
    // out.
    const QString action = choice->action.value_or(QStringLiteral("voicemail"));
    // True only when the action moves to the agent: from "voicemail" to "ai_agent" it is, but with
    // "ai_agent" already stored and only the ring timeout changed from 30 to 45 it is not. It is
    // settled before the request because the reload overwrites the stored action that the last
    // message depends on.
    const bool enabling =
        action == QLatin1String("ai_agent") && m_telephony->noAnswerAction != QLatin1String("ai_agent");
    if (enabling) {
        m_view->showProgress(QStringLiteral("AIエージェントを有効化しています…"));
    }
    RoomTelephonySettingsUpdate update;
    update.noAnswerAction = action;
    update.ringTimeout = choice->ringTimeout;
    const auto updated = co_await tryWhileAlive(this, ChatApiService::updateRoomTelephonySettings(m_room.id, update));
    // Hidden before the result is looked at, so that a failure also takes down the dialog, which
    // the user cannot dismiss.
    if (enabling) {
        m_view->hideProgress();
    }
    if (!updated) {
        message(failure(QStringLiteral("更新失敗: "), updated.error()));
        co_return;
    }
    co_await whileAlive(this, loadTelephony());
    message(enabling ? QStringLiteral("AIエージェントを有効化しました")
                     : QStringLiteral("応答が無かったときの動作を更新しました"));
}

QCoro::Task<> RoomSettingsLogic::editSchedule()
{
    if (!m_telephony) {
        co_return;
    }
    // The editor works on a draft copied from the record, so cancelling leaves the record
    // untouched.
    const std::optional<ScheduleDraft> edited =
        co_await whileAlive(this, m_view->editSchedule(ScheduleDraft::fromTelephony(*m_telephony)));
    if (!edited) {
        co_return;
    }
    // The on/off state travels beside the schedule itself, both taken from the same draft.
    const auto updated =
        co_await tryWhileAlive(this, ChatApiService::updateRoomSchedule(m_room.id, edited->enabled, edited->update()));
    if (!updated) {
        message(failure(QStringLiteral("更新失敗: "), updated.error()));
        co_return;
    }
    co_await whileAlive(this, loadTelephony());
    message(QStringLiteral("営業時間スケジュールを更新しました"));
}

QCoro::Task<> RoomSettingsLogic::editExternalForwards()
{
    if (!m_telephony) {
        co_return;
    }
    // Call targets are edited differently for "queue_linear", so the mode is read before the
    // dialog opens and stays fixed for that dialog.
    const bool linear = m_telephony->incomingMode == QLatin1String("queue_linear");
    const std::optional<CallTargetsDraft> edited =
        co_await whileAlive(this, m_view->editCallTargets(CallTargetsDraft::fromTelephony(*m_telephony), linear));
    if (!edited) {
        co_return;
    }
    // Both lists of the draft go out in one update, so external numbers and ringing members are
    // accepted or refused together as one request.
    RoomTelephonySettingsUpdate update;
    update.externalForwards = edited->externalForwards();
    update.ringMembers = edited->ringMembers();
    const auto updated = co_await tryWhileAlive(this, ChatApiService::updateRoomTelephonySettings(m_room.id, update));
    if (!updated) {
        // The user's sentence for the error, as every other save of the screen shows it.
        message(failure(QStringLiteral("保存できませんでした: "), updated.error()));
        co_return;
    }
    // Success shows no message here; the reloaded record is the only sign of it.
    co_await whileAlive(this, loadTelephony());
}
