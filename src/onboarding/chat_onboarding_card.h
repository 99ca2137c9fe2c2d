#pragma once

#include "onboarding/auto_hiding_widget.h"
#include "onboarding/onboarding_step.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class OnboardingChecklist;

// The getting-started card of the chat variant's room list: create a first room (required) and
// allow the microphone (optional). The microphone state is read again whenever the application
// returns to the foreground. A closed card stays closed as long as this card lives.
class ChatOnboardingCard : public AutoHidingWidget {
    Q_OBJECT
public:
    ChatOnboardingCard(bool hasRoom, std::function<void()> onCreateRoom, QWidget *parent = nullptr);

    // The room list's latest answer changed.
    void setHasRoom(bool hasRoom);

    bool hasRoom() const { return m_hasRoom; }
    bool micGranted() const { return m_micGranted; }
    OnboardingChecklist *checklist() const { return m_checklist; }

    bool hasContent() const override;

    // The card's title and steps for a state (pure, for the card and its tests).
    static QString title();
    static QList<OnboardingStep> buildSteps(bool hasRoom, bool micGranted, std::function<void()> onCreateRoom,
                                            std::function<void()> onRequestMic);

    // Reads the microphone permission again and redraws (what a return to the foreground does).
    QCoro::Task<> reload();
    // Asks for the microphone, opens the system settings when it is permanently denied, then
    // reloads. Errors of the first two steps are ignored; the reload runs all the same.
    QCoro::Task<> requestMic();

private:
    void refresh();
    void dismiss();

    bool m_hasRoom;
    std::function<void()> m_onCreateRoom;
    bool m_dismissed = false;
    bool m_micGranted = false;
    OnboardingChecklist *m_checklist = nullptr;
};
