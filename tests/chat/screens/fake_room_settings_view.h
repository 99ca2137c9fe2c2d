/*
 * Stands in for the settings screen so that the room settings logic can run without real dialogs.
 * A test queues answers first, runs the logic, then reads what was recorded. No dialog override
 * suspends, so its task is already finished when the logic awaits it, and no event loop is needed
 * for the answer. Nothing is cleared between calls: counts and lists grow for the life of the
 * object.
 */
#pragma once

#include "room_screens_fixture.h"

#include "chat/screens/settings/room_settings_logic.h"

#include <QStringList>
#include <QVariant>
#include <QWidget>

// The settings screen as the logic sees it, without pixels: every dialog answers from its queue
// (cancelled when empty), every message and closing is recorded.
class FakeRoomSettingsView : public RoomSettingsView {
public:
    // An empty queue gives a value-initialised T unless `fallback` is set: nullopt for the
    // optionals, false for the bool questions. An unscripted confirmation is therefore a refusal.
    template <typename T>
    using Answers = RoomScreensTest::Answers<T>;

    // Owned by the fake, so the pointer from context() is valid only as long as the fake lives.
    QWidget widget;
    QStringList messages;
    QList<QVariant> closedWith;
    QStringList progress; // "show:<text>" and "hide", in order
    // Holds the latest state only, not a depth: two shows followed by one hide leave it false.
    // Check `progress` for the pairing.
    bool progressShown = false;

    Answers<std::optional<QString>> roomNames;
    Answers<std::optional<PickedAvatar>> icons;
    Answers<std::optional<TimeOfDay>> times;
    int deleteRefusals = 0;
    Answers<bool> deleteConfirmations;
    Answers<bool> confirmations;
    QStringList confirmTitles;
    Answers<std::optional<QString>> numberRequests;
    QList<std::pair<bool, bool>> numberRequestArgs; // (fax, offerBilling)
    Answers<std::optional<RoomSettingsRules::ScheduleDraft>> schedules;
    QList<RoomSettingsRules::ScheduleDraft> scheduleStarts;
    // The outer optional tells whether the dialog was answered, the inner one is the answer
    // itself. Pushing std::nullopt means cancelled; pushing std::optional<QString>() means
    // confirmed with no value.
    Answers<std::optional<std::optional<QString>>> modes;
    QList<std::pair<QStringList, QString>> modeArgs;
    Answers<std::optional<AnnounceSoundRequest>> announcements;
    Answers<bool> announceDeletes;
    QStringList announceDeleteTexts;
    Answers<std::optional<NoAnswerChoice>> noAnswers;
    QList<QStringList> noAnswerOffers;
    Answers<bool> aiAgentResults;
    Answers<std::optional<RoomSettingsRules::CallTargetsDraft>> callTargets;
    QList<std::pair<RoomSettingsRules::CallTargetsDraft, bool>> callTargetArgs;

    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last(); }

    QWidget *context() override { return &widget; }
    void showMessage(const QString &text) override { messages << text; }
    void close(const QVariant &result) override { closedWith << result; }
    QCoro::Task<std::optional<QString>> askRoomName(QString) override { co_return roomNames.next(); }
    QCoro::Task<std::optional<PickedAvatar>> pickIcon() override { co_return icons.next(); }
    QCoro::Task<std::optional<TimeOfDay>> pickTime(TimeOfDay) override { co_return times.next(); }
    QCoro::Task<> showDeleteRefusal() override
    {
        ++deleteRefusals;
        // Needed although there is no result: it makes the body a coroutine, which creates the
        // returned task.
        co_return;
    }
    QCoro::Task<bool> confirmDelete() override { co_return deleteConfirmations.next(); }
    QCoro::Task<bool> confirm(QString, QString title) override
    {
        confirmTitles << title;
        co_return confirmations.next();
    }
    QCoro::Task<std::optional<QString>> askNumberRequest(bool fax, bool offerBilling) override
    {
        numberRequestArgs << std::make_pair(fax, offerBilling);
        co_return numberRequests.next();
    }
    QCoro::Task<std::optional<RoomSettingsRules::ScheduleDraft>>
    editSchedule(RoomSettingsRules::ScheduleDraft d) override
    {
        scheduleStarts << d;
        co_return schedules.next();
    }
    QCoro::Task<std::optional<std::optional<QString>>> chooseIncomingMode(QStringList offered, QString start) override
    {
        // Recorded before the answer is taken, so a cancelled dialog leaves its arguments too.
        modeArgs << std::make_pair(offered, start);
        co_return modes.next();
    }
    QCoro::Task<std::optional<AnnounceSoundRequest>> askAnnounceSound() override { co_return announcements.next(); }
    QCoro::Task<bool> confirmAnnounceDelete(QString text) override
    {
        announceDeleteTexts << text;
        co_return announceDeletes.next();
    }
    QCoro::Task<std::optional<NoAnswerChoice>> chooseNoAnswer(QStringList offered, NoAnswerChoice, QString) override
    {
        // Only the offered choices are kept; the current choice and the text are dropped.
        noAnswerOffers << offered;
        co_return noAnswers.next();
    }
    void showProgress(const QString &text) override
    {
        progress << QStringLiteral("show:") + text;
        progressShown = true;
    }
    void hideProgress() override
    {
        progress << QStringLiteral("hide");
        progressShown = false;
    }
    QCoro::Task<bool> openAiAgent(qint64) override { co_return aiAgentResults.next(); }
    QCoro::Task<std::optional<RoomSettingsRules::CallTargetsDraft>>
    editCallTargets(RoomSettingsRules::CallTargetsDraft draft, bool linear) override
    {
        callTargetArgs << std::make_pair(draft, linear);
        co_return callTargets.next();
    }
};
