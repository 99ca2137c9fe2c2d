#include "phone/home/sip_home_screen.h"

#include "base/task_util.h"
#include "onboarding/sip_onboarding_card.h"
#include "phone/home/sip_home_call_buttons.h"
#include "phone/home/sip_home_call_card.h"
#include "phone/home/sip_home_caller_selector.h"
#include "phone/home/sip_home_dial_pad.h"
#include "phone/home/sip_home_login_prompt.h"
#include "phone/home/sip_home_number_row.h"
#include "phone/home/sip_home_status_row.h"
#include "phone/phone_dialogs.h"
#include "phone/phone_page_factory.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/modal_layer.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The dialer body's scroll area: it asks for the body's whole height as its minimum, so that the
// parts above it (the sign-in prompt, the getting-started card) give way first and the dial pad
// and the call buttons are seen without scrolling while the window has room for them. It scrolls
// only in a window too short for the dialer alone.
class DialerScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override
    {
        QSize hint = QScrollArea::minimumSizeHint();
        if (QWidget *body = widget()) {
            hint.setHeight(std::max(hint.height(), body->minimumSizeHint().height()));
        }
        return hint;
    }
    // No more than that: the room beyond it goes to the parts above while they want it, and what
    // is left to the dialer (it stretches).
    QSize sizeHint() const override { return QSize(QScrollArea::sizeHint().width(), minimumSizeHint().height()); }
};

// The number field's place in the dialer. While no number is typed the field is a blank band:
// where the window is short of room that band goes to the parts above (the getting-started
// card's text is then seen whole) and the empty field is not shown; a typed number takes its room
// back.
class NumberSlot : public QWidget {
public:
    NumberSlot(QWidget *area, QWidget *parent) : QWidget(parent), m_area(area) {}

    void setRow(QWidget *row)
    {
        m_row = row;
        row->installEventFilter(this);
        place();
    }
    void setEmpty(bool empty)
    {
        if (m_empty == empty) {
            return;
        }
        m_empty = empty;
        updateGeometry();
        if (m_area) {
            m_area->updateGeometry();
        }
        place();
    }

    QSize sizeHint() const override { return m_row ? m_row->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override
    {
        if (!m_row) {
            return QSize();
        }
        const QSize row = m_row->minimumSizeHint();
        return m_empty ? QSize(row.width(), 0) : row;
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_row && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void place()
    {
        if (!m_row) {
            return;
        }
        m_row->setVisible(!m_empty || height() >= m_row->minimumSizeHint().height());
        m_row->setGeometry(rect());
    }

    QPointer<QWidget> m_area;
    QWidget *m_row = nullptr;
    bool m_empty = false;
};

// The area of the sign-in prompt and the getting-started card above the dialer: as tall as they
// are while there is room, giving its height to the dialer (and scrolling) when there is not, and
// shown only while one of them is. Unlike in a dialog, its height is not bound to its width: a
// box layout never gives an item that has a height for its width less than that height.
class PanelScrollArea : public ModalScrollArea {
public:
    using ModalScrollArea::ModalScrollArea;

    void setPanels(QWidget *content)
    {
        setContent(content);
        follow();
    }

    QSize sizeHint() const override
    {
        QWidget *content = widget();
        if (!content || width() <= 0 || !content->hasHeightForWidth()) {
            return ModalScrollArea::sizeHint();
        }
        return QSize(content->sizeHint().width(), content->heightForWidth(width()));
    }
    QSize minimumSizeHint() const override { return QSize(0, 0); }
    bool hasHeightForWidth() const override { return false; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            follow();
        }
        return ModalScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        if (event->oldSize().width() != event->size().width()) {
            updateGeometry();
        }
        ModalScrollArea::resizeEvent(event);
    }

private:
    void follow()
    {
        QWidget *content = widget();
        bool any = false;
        for (QObject *child : content->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            any = any || (w && w->isVisibleTo(content));
        }
        setVisible(any);
    }
};

} // namespace

SIPHomeScreen::SIPHomeScreen(Settings settings, QWidget *parent, SipHomeLogic *logic)
    : QWidget(parent), m_settings(std::move(settings)), m_logic(logic ? logic : &SipHomeLogic::shared())
{
    setObjectName(QStringLiteral("sipHomeScreen"));
    setFocusPolicy(Qt::StrongFocus);
    // The screen itself takes the typed number (a dial pad): read as the number field.
    Accessibility::describe(this, QAccessible::Grouping, QStringLiteral("電話番号"));
    setAttribute(Qt::WA_StyledBackground);
    build();
    connect(m_logic, &SipHomeLogic::changed, this, &SIPHomeScreen::updateView);
    m_logic->attach(this, m_settings);
    updateView();
}

SIPHomeScreen::~SIPHomeScreen()
{
    if (m_logic) {
        m_logic->detach(this);
    }
}

void SIPHomeScreen::setAutofocus(bool autofocus)
{
    m_settings.autofocus = autofocus;
    if (m_logic) {
        m_logic->setAutofocus(autofocus);
    }
}

// ---- building ---------------------------------------------------------------------------------

void SIPHomeScreen::build()
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("sipHomeColumn"));
    column->setMaximumWidth(420);
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);
    m_statusRow = new SipHomeStatusRow(m_logic, this);
    layout->addWidget(m_statusRow);

    m_prefixSelector = new SipHomeCallerSelector(AppIcon::Dialpad, QStringLiteral("発信プレフィックス: "), column);
    connect(m_prefixSelector, &SipHomeCallerSelector::chosen, this,
            [this](qint64 id) { m_logic->selectors().selectPrefix(id); });
    layout->addWidget(m_prefixSelector);
    m_roomSelector = new SipHomeCallerSelector(AppIcon::CallMade, QStringLiteral("発信元: "), column);
    connect(m_roomSelector, &SipHomeCallerSelector::chosen, this,
            [this](qint64 id) { m_logic->selectors().selectFromRoom(id); });
    layout->addWidget(m_roomSelector);

    // The sign-in prompt and the getting-started card: whole while there is room, else they give
    // their height to the dial pad and scroll. (The card is never shown with the active call card,
    // so the prompt, the card and the call card keep their order.)
    auto *panelArea = new PanelScrollArea(column);
    auto *panels = new QWidget;
    panels->setObjectName(QStringLiteral("phonePanelsContent"));
    auto *panelsLayout = new QVBoxLayout(panels);
    panelsLayout->setContentsMargins(0, 0, 0, 0);
    panelsLayout->setSpacing(8);
    m_loginPrompt = new SipHomeLoginPrompt(m_logic, this);
    panelsLayout->addWidget(m_loginPrompt);
    QPointer<SipHomeLogic> logic(m_logic);
    m_onboarding = new SipOnboardingCard(m_logic->placer().isReadyToCall(), [logic] {
        if (logic) {
            fireAndForget(TASK_LABEL(SipHomeLogic::openSipSettings), logic->openSipSettings());
        }
    });
    panelsLayout->addWidget(m_onboarding);
    panelArea->setPanels(panels);
    layout->addWidget(panelArea);
    m_card = new SipHomeCallCard(this);
    layout->addWidget(m_card);

    auto *scroll = new DialerScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("dialerBody"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // Tight enough that the dial pad, the call buttons and the getting-started card above them
    // are all seen in a window of the default size.
    bodyLayout->setSpacing(10);
    bodyLayout->addStretch(1);
    auto *numberSlot = new NumberSlot(scroll, body);
    m_numberRow = new SipHomeNumberRow(m_logic, numberSlot);
    numberSlot->setRow(m_numberRow);
    bodyLayout->addWidget(numberSlot);
    m_dialPad = new SipHomeDialPad(m_logic, this);
    bodyLayout->addWidget(m_dialPad);
    m_callButtons = new SipHomeCallButtons(m_logic, this);
    bodyLayout->addWidget(m_callButtons);
    bodyLayout->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
}

// ---- showing the state ------------------------------------------------------------------------

void SIPHomeScreen::updateView()
{
    if (!m_logic) {
        return;
    }
    SipHomeLogic &l = *m_logic;

    m_statusRow->showState(l);

    m_prefixSelector->setVisible(l.presenter().showsPrefixSelector());
    if (l.presenter().showsPrefixSelector()) {
        QList<SipHomeCallerSelector::Choice> choices{{QStringLiteral("なし"), -1}};
        int selected = 0;
        for (const auto &p : l.selectors().visiblePrefixes()) {
            choices.append({p.emoji.value_or(QStringLiteral("📞")) + " " + p.name, p.id});
            if (l.selectors().selectedPrefix() && l.selectors().selectedPrefix()->id == p.id) {
                selected = static_cast<int>(choices.size()) - 1;
            }
        }
        m_prefixSelector->setChoices(choices, selected);
    }
    m_roomSelector->setVisible(l.presenter().showsRoomSelector());
    if (l.presenter().showsRoomSelector()) {
        QList<SipHomeCallerSelector::Choice> choices;
        int selected = 0;
        for (const auto &r : l.selectors().numberedRooms()) {
            choices.append({r.name, r.id});
            if (l.selectors().fromRoom() && l.selectors().fromRoom()->id == r.id) {
                selected = static_cast<int>(choices.size()) - 1;
            }
        }
        m_roomSelector->setChoices(choices, selected);
    }
    m_loginPrompt->setVisible(l.presenter().showsLoginPrompt());

    m_card->setVisible(l.presenter().showsActiveCallCard());
    if (l.presenter().showsActiveCallCard()) {
        m_card->showState(l);
    }

    m_onboarding->setVisible(l.presenter().showsOnboardingCard());
    m_onboarding->setReady(l.placer().isReadyToCall());

    auto *numberSlot = static_cast<NumberSlot *>(m_numberRow->parentWidget());
    numberSlot->setVisible(l.presenter().showsNumberDisplay());
    numberSlot->setEmpty(l.dialPad().shownNumber().isEmpty());
    m_numberRow->setNumber(l.dialPad().shownNumber());
    Accessibility::describe(this, QAccessible::Grouping, QStringLiteral("電話番号"), l.dialPad().shownNumber());
    m_numberRow->setBackspaceShown(l.presenter().showsBackspace());
    // While a call is being placed the number stays as dialled.
    const bool dialEditable = l.dialField().isEditable();
    m_numberRow->setEditable(dialEditable);
    m_dialPad->setKeysEnabled(dialEditable);

    m_callButtons->showState(l.presenter().callButtons(), l.call().isPlacingCall());
}

// ---- input ----------------------------------------------------------------------------------

void SIPHomeScreen::keyPressEvent(QKeyEvent *event)
{
    if (!m_logic) {
        QWidget::keyPressEvent(event);
        return;
    }
    DialKeyInput input;
    input.key = event->key();
    input.text = event->text();
    input.modifiers = event->modifiers();
    input.isAutoRepeat = event->isAutoRepeat();
    if (m_logic->handleKeyEvent(input)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SIPHomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_settings.autofocus) {
        QPointer<SIPHomeScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->requestDialerFocus();
            }
        });
    }
}

// ---- SipHomeView ----------------------------------------------------------------------------

void SIPHomeScreen::showMessage(const QString &text) { showAppMessage(this, text); }

void SIPHomeScreen::showMessageWithAction(const QString &text, const QString &actionLabel,
                                          std::function<void()> onAction)
{
    showAppMessage(this, text, actionLabel, std::nullopt, std::move(onAction));
}

QCoro::Task<std::optional<QString>> SIPHomeScreen::promptTransferDestination()
{
    TextInputOptions options;
    options.title = QStringLiteral("転送先");
    options.hint = QStringLiteral("転送先の番号 / 内線");
    options.acceptLabel = QStringLiteral("転送");
    options.cancelLabel = QStringLiteral("キャンセル");
    const std::optional<QString> typed = co_await TextInputDialog::ask(this, options);
    co_return typed;
}

void SIPHomeScreen::showMicrophoneDialog()
{
    fireAndForget(TASK_LABEL(SIPHomeScreen::showMicrophoneDialog), ::showMicrophoneDialog(this));
}

void SIPHomeScreen::showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis)
{
    auto *sheet = new ConnectionDiagnosisSheet(diagnosis);
    fireAndForget(TASK_LABEL(SIPHomeScreen::showConnectionDiagnosis), sheet->showIn(this));
}

QCoro::Task<QVariant> SIPHomeScreen::openRoute(const QString &route, const PhoneRouteArgs &args)
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        co_return QVariant();
    }
    QWidget *page = PhonePageFactory::build(route, args);
    if (!page) {
        co_return QVariant();
    }
    const QVariant result = co_await navigator->push(page, route);
    co_return result;
}

void SIPHomeScreen::requestDialerFocus()
{
    if (m_logic && isVisible() && !m_logic->call().ringsInApp()) {
        setFocus(Qt::OtherFocusReason);
    }
}

// ---- test access ----------------------------------------------------------------------------

QPushButton *SIPHomeScreen::dialKey(const QString &digit) const { return m_dialPad->key(digit); }
QPushButton *SIPHomeScreen::callButton() const { return m_callButtons->callButton(); }
QPushButton *SIPHomeScreen::hangUpButton() const { return m_callButtons->hangUpButton(); }
QPushButton *SIPHomeScreen::answerButton() const { return m_callButtons->answerButton(); }
QPushButton *SIPHomeScreen::declineButton() const { return m_callButtons->declineButton(); }
QPushButton *SIPHomeScreen::holdButton() const { return m_callButtons->holdButton(); }
QPushButton *SIPHomeScreen::inCallHangUpButton() const { return m_callButtons->inCallHangUpButton(); }
QPushButton *SIPHomeScreen::transferButton() const { return m_callButtons->transferButton(); }
QPushButton *SIPHomeScreen::parkButton() const { return m_callButtons->parkButton(); }
QToolButton *SIPHomeScreen::diagnosisButton() const { return m_statusRow->diagnosisButton(); }
QWidget *SIPHomeScreen::agentStoppedNotice() const { return m_statusRow->agentStoppedNotice(); }
QPushButton *SIPHomeScreen::reconnectButton() const { return m_statusRow->reconnectButton(); }
QToolButton *SIPHomeScreen::historyButton() const { return m_statusRow->historyButton(); }
QToolButton *SIPHomeScreen::settingsButton() const { return m_statusRow->settingsButton(); }
QToolButton *SIPHomeScreen::accountButton() const { return m_statusRow->accountButton(); }
QWidget *SIPHomeScreen::activeCallCard() const { return m_card; }
QWidget *SIPHomeScreen::loginPrompt() const { return m_loginPrompt; }
QString SIPHomeScreen::numberText() const { return m_numberRow->number(); }
QString SIPHomeScreen::cardName() const { return m_card->name(); }
QString SIPHomeScreen::cardLabel() const { return m_card->label(); }

QString SIPHomeScreen::chipText() const
{
    if (!m_statusRow->registrationChip()->isVisibleTo(const_cast<SIPHomeScreen *>(this))) {
        return {};
    }
    return m_statusRow->registrationText();
}
