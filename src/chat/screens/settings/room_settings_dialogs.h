#pragma once

#include "chat/screens/settings/room_settings_logic.h"
#include "chat/screens/settings/room_settings_rules.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The dialogs of the room settings screen. Each is an in-window dialog over the context's window
// that works on its own copy of the values and completes with them when its confirming button is
// chosen, or with none when it is cancelled or dismissed. Every dialog and its controls carry
// object names, so tests can drive them.
namespace RoomSettingsDialogs {

// "ルーム名を変更" (object name "roomNameDialog"): the text trimmed.
QCoro::Task<std::optional<QString>> askRoomName(QWidget *context, QString current);
// "電話番号を申請" / "FAX 番号を申請" ("numberRequestDialog"): the billing interval.
QCoro::Task<std::optional<QString>> askNumberRequest(QWidget *context, bool fax, bool offerBilling);
// "営業時間スケジュール" ("scheduleDialog").
QCoro::Task<std::optional<RoomSettingsRules::ScheduleDraft>> editSchedule(QWidget *context,
                                                                          RoomSettingsRules::ScheduleDraft draft);
// "着信方式" ("incomingModeDialog"): the chosen value (none for no choice).
QCoro::Task<std::optional<std::optional<QString>>> chooseIncomingMode(QWidget *context, QStringList offered,
                                                                      QString start);
// "再生する音声を作る" ("announceDialog").
QCoro::Task<std::optional<AnnounceSoundRequest>> askAnnounceSound(QWidget *context);
// "応答が無かったときの動作" ("noAnswerDialog").
QCoro::Task<std::optional<NoAnswerChoice>> chooseNoAnswer(QWidget *context, QStringList offered, NoAnswerChoice start,
                                                          QString incomingMode);
// "呼出先" ("callTargetsDialog").
QCoro::Task<std::optional<RoomSettingsRules::CallTargetsDraft>>
editCallTargets(QWidget *context, RoomSettingsRules::CallTargetsDraft draft, bool linear);

} // namespace RoomSettingsDialogs
