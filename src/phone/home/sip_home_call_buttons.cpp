/*
 * Builds the four rows of round call buttons and shows the row that fits the state of the call.
 * The constructor makes every button once, wires it to the logic and puts its row into one
 * vertical stack. From then on showState does nothing but hide, show and restyle those widgets
 * from the model it is given. Clicks go the other way, into the logic or its in-call controls, and
 * the buttons do not change until showState is called again.
 */
#include "phone/home/sip_home_call_buttons.h"

#include "base/task_util.h"
#include "phone/home/sip_home_logic.h"
#include "phone/phone_form.h"
#include "ui/app_icons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes a round button in the given colour with a white icon. The accessible name is derived from
// the icon, since the button has no text a screen reader could use.
QPushButton *makeRoundButton(AppIcon icon, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(70, 70);
    button->setIcon(appIcon(icon, Qt::white, 30));
    button->setIconSize(QSize(30, 30));
    // Reached with the Tab key but not focused by a click, so a click leaves the keyboard focus
    // where it was, for example in the dial field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(phoneIconAccessibleName(icon));
    setPhoneTone(button, "phoneRoundButton", color);
    return button;
}

} // namespace

SipHomeCallButtons::SipHomeCallButtons(SipHomeLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    QWidget *box = this;
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 2, 0, 2);

    // Wraps buttons in a holder widget with equal stretches left and right, which keeps them
    // centred. The buttons are moved from the box to the holder, so hiding the holder hides its
    // whole row in one step.
    auto centred = [box](std::initializer_list<QWidget *> widgets, int spacing) {
        auto *holder = new QWidget(box);
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing);
        row->addStretch(1);
        for (QWidget *w : widgets) {
            w->setParent(holder);
            row->addWidget(w);
        }
        row->addStretch(1);
        return holder;
    };

    m_callButton = makeRoundButton(AppIcon::Call, PhoneColors::green, box);
    m_callButton->setObjectName(QStringLiteral("callButton"));
    connect(m_callButton, &QPushButton::clicked, this, [this] { m_logic->onCallPressed(); });
    m_idleButtons = centred({m_callButton}, 0);

    m_hangUpButton = makeRoundButton(AppIcon::CallEnd, PhoneColors::red, box);
    m_hangUpButton->setObjectName(QStringLiteral("hangUpButton"));
    // The handler is a coroutine and a slot cannot wait for it, so the task is started and handed
    // to fireAndForget. The other call actions below do the same.
    connect(m_hangUpButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_outgoingButtons = centred({m_hangUpButton}, 0);

    m_declineButton = makeRoundButton(AppIcon::CallEnd, PhoneColors::red, box);
    m_declineButton->setObjectName(QStringLiteral("declineButton"));
    // Declining runs the same handler as hanging up; the logic tells the cases apart by the state
    // of the call, not by the button.
    connect(m_declineButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_answerButton = makeRoundButton(AppIcon::Call, PhoneColors::green, box);
    m_answerButton->setObjectName(QStringLiteral("answerButton"));
    connect(m_answerButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleAnswer), m_logic->handleAnswer()); });
    // The wide gap keeps decline and answer from being hit by mistake for one another.
    m_ringingButtons = centred({m_declineButton, m_answerButton}, 60);

    m_holdButton = makeRoundButton(AppIcon::Pause, PhoneColors::darkBlue, box);
    m_holdButton->setObjectName(QStringLiteral("holdButton"));
    connect(m_holdButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(InCallControls::toggleHold), m_logic->controls().toggleHold()); });
    // A button of its own rather than the one for outgoing calls, because a widget can sit in one
    // row only.
    m_inCallHangUpButton = makeRoundButton(AppIcon::CallEnd, PhoneColors::red, box);
    m_inCallHangUpButton->setObjectName(QStringLiteral("inCallHangUpButton"));
    connect(m_inCallHangUpButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_transferButton = makeRoundButton(AppIcon::ArrowForward, PhoneColors::darkBlue, box);
    m_transferButton->setObjectName(QStringLiteral("transferButton"));
    connect(m_transferButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(InCallControls::transfer), m_logic->controls().transfer()); });
    m_parkButton = makeRoundButton(AppIcon::Parking, PhoneColors::darkBlue, box);
    m_parkButton->setObjectName(QStringLiteral("parkButton"));
    connect(m_parkButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(InCallControls::park), m_logic->controls().park()); });
    m_inCallButtons = centred({m_holdButton, m_inCallHangUpButton, m_transferButton, m_parkButton}, 16);

    // The rows share one stack, where a hidden row takes no space. None is hidden here, so
    // showState has to run before the widget is shown, or the four rows appear together.
    for (QWidget *w : {m_idleButtons, m_outgoingButtons, m_ringingButtons, m_inCallButtons}) {
        stack->addWidget(w);
    }
}

void SipHomeCallButtons::showState(const CallButtonsModel &buttons, bool placing)
{
    // The kind has one value at a time, so at most one of the four rows is visible after this
    // method.
    m_idleButtons->setVisible(buttons.kind == CallButtonsKind::call);
    m_callButton->setEnabled(buttons.callEnabled);
    // Set on each pass, so the description is cleared again once the call is no longer being
    // placed.
    m_callButton->setAccessibleDescription(placing ? QStringLiteral("発信中") : QString());
    m_outgoingButtons->setVisible(buttons.kind == CallButtonsKind::hangUp);
    m_ringingButtons->setVisible(buttons.kind == CallButtonsKind::ringing);
    m_inCallButtons->setVisible(buttons.kind == CallButtonsKind::inCall);
    // The button shows what a press will do, not the present state: a held call gets a green play
    // icon, a running one a dark blue pause icon.
    const AppIcon holdIcon = buttons.onHold ? AppIcon::Play : AppIcon::Pause;
    const QColor holdColor = buttons.onHold ? PhoneColors::green : PhoneColors::darkBlue;
    m_holdButton->setIcon(appIcon(holdIcon, Qt::white, 30));
    // The name set when the button was made belongs to the pause icon, so it has to change
    // together with the icon.
    m_holdButton->setAccessibleName(phoneIconAccessibleName(holdIcon));
    setPhoneTone(m_holdButton, "phoneRoundButton", holdColor);
    // Without in-call controls, hold and transfer go while hang up stays in the row, so the user
    // can still end the call.
    m_holdButton->setVisible(buttons.showInCallControls);
    m_transferButton->setVisible(buttons.showInCallControls);
    // Park depends on a flag of its own and may be missing while hold and transfer are shown.
    m_parkButton->setVisible(buttons.showPark);
}
