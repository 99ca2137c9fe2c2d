/*
 * Builds the phone home screen once and then refreshes it in place: chips, selectors, prompts,
 * call card, number line, dial pad and call buttons are shown, hidden and refilled rather than
 * made again. The state lives in SipHomeLogic. Clicks and key presses go to it, and its changed
 * signal leads back to updateView(), which reads the getters and sets the widgets. The widgets
 * must therefore exist before the screen attaches to the logic, and the destructor detaches it. In
 * the other direction the screen is the logic's view, showing messages, dialogs and pages.
 */
#include "phone/sip_home_screen.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand_terms.h"
#include "core/theme/app_theme.h"
#include "onboarding/sip_onboarding_card.h"
#include "phone/phone_dialogs.h"
#include "phone/phone_form.h"
#include "phone/phone_routes.h"
#include "platform/url_launcher.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/modal_layer.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The pixmap is cleared first because a new QPixmap holds undefined pixels. The circle is inset by
// half a pixel so its smoothed edge is not cut: size 8 gives a circle 7 wide, from 0.5 to 7.5.
QPixmap dotPixmap(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return pixmap;
}

// A still picture of a ring with a gap. Qt counts arc angles in sixteenths of a degree,
// anticlockwise from three o'clock, so the arc starts at twelve o'clock and runs 270 degrees,
// leaving the upper right quarter open. The inset of 1.5 leaves room for half of the 2 pixel pen.
QPixmap spinnerPixmap(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(1.5, 1.5, size - 3, size - 3), 90 * 16, 270 * 16);
    return pixmap;
}

// A number display line that cuts a long number with an ellipsis instead of growing.
class ElidedNumberLabel : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    // The whole text is kept in m_full because text() holds only what was left after cutting. Set
    // the number through this method: text given to setText() directly is replaced at the next
    // resize.
    void setFullText(const QString &text)
    {
        m_full = text;
        refresh();
    }
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        PlainLabel::resizeEvent(event);
        // Cut again from m_full for the new width, so a label that grows gets back the characters
        // it had lost.
        refresh();
    }

private:
    // Four pixels are kept free, so a label 200 wide cuts at 196. qMax() stops the limit from
    // going below zero while the label is narrower than that.
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width() - 4))); }
    QString m_full;
};

// The dialer body's scroll area: it asks for the body's whole height as its minimum, so that the
// parts above it (the sign-in prompt, the getting-started card) give way first and the dial pad
// and the call buttons are seen without scrolling while the window has room for them. It scrolls
// only in a window too short for the dialer alone.
class DialerScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Only the height is raised, to the larger of the two hints: an own hint of 80 and a body
    // needing 500 give 500. Before setWidget() there is no body and the plain hint stands.
    QSize minimumSizeHint() const override
    {
        QSize hint = QScrollArea::minimumSizeHint();
        if (QWidget *body = widget()) {
            hint.setHeight(std::max(hint.height(), body->minimumSizeHint().height()));
        }
        return hint;
    }
};

// The area of the sign-in prompt and the getting-started card above the dialer: as tall as they
// are while there is room, giving its height to the dialer (and scrolling) when there is not, and
// shown only while one of them is. Unlike in a dialog, its height is not bound to its width: a
// box layout never gives an item that has a height for its width less than that height.
class PanelScrollArea : public ModalScrollArea {
public:
    using ModalScrollArea::ModalScrollArea;

    // The content must be set before follow() runs, since follow() uses widget() without a null
    // test.
    void setPanels(QWidget *content)
    {
        setContent(content);
        follow();
    }

    // Asks for the height the content needs at the area's present width, as the wrapped prompt
    // text grows taller when narrower. Before the first layout the width may be zero, and content
    // without a height for its width has nothing to compute, so both use the base hint.
    QSize sizeHint() const override
    {
        QWidget *content = widget();
        if (!content || width() <= 0 || !content->hasHeightForWidth()) {
            return ModalScrollArea::sizeHint();
        }
        return QSize(content->sizeHint().width(), content->heightForWidth(width()));
    }
    // A zero minimum lets the layout squeeze this area down to nothing, while DialerScrollArea
    // holds on to its body's height.
    QSize minimumSizeHint() const override { return QSize(0, 0); }
    bool hasHeightForWidth() const override { return false; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Showing, hiding or resizing a child makes Qt send the content a LayoutRequest. This is
        // how updateView(), which only touches the prompt and the card, also shows or hides the
        // area around them.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            follow();
        }
        return ModalScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        // The height in sizeHint() depends on the width, so a new width has to be announced to the
        // outer layout. A change of height alone leaves the hint as it was and needs no new layout
        // pass.
        if (event->oldSize().width() != event->size().width()) {
            updateGeometry();
        }
        ModalScrollArea::resizeEvent(event);
    }

private:
    // Shows the area if at least one child widget is meant to be seen. isVisibleTo(content)
    // ignores whether the area itself is hidden; with isVisible() the children of a hidden area
    // would all count as hidden and the area could never come back.
    void follow()
    {
        QWidget *content = widget();
        bool any = false;
        for (QObject *child : content->children()) {
            // The children include the content's layout, which is no widget, so the cast can give
            // null.
            auto *w = qobject_cast<QWidget *>(child);
            any = any || (w && w->isVisibleTo(content));
        }
        setVisible(any);
    }
};

// Tab focus only: a click on the button leaves the keyboard focus on the screen, which takes the
// typed digits.
QPushButton *makeRoundButton(AppIcon icon, const QColor &color, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(70, 70);
    button->setIcon(appIcon(icon, Qt::white, 30));
    button->setIconSize(QSize(30, 30));
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(phoneIconAccessibleName(icon));
    setPhoneTone(button, "phoneRoundButton", color);
    return button;
}

// The tool tip also serves as the accessible name, because the button shows nothing but an icon.
QToolButton *makeHeaderButton(const QIcon &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Makes an empty, hidden chip. updateChip() and chipText() find the two labels by the object names
// given here and use them without a null test, so the names must stay the same in all places.
QFrame *makeChip(QWidget *parent, const QString &name)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(name);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(6);
    auto *indicator = new QLabel(chip);
    indicator->setObjectName(QStringLiteral("chipIndicator"));
    row->addWidget(indicator);
    auto *text = new PlainLabel(chip);
    text->setObjectName(QStringLiteral("chipText"));
    row->addWidget(text);
    chip->hide();
    return chip;
}

} // namespace

// A null logic means the shared one. The screen does not own the logic in either case.
SIPHomeScreen::SIPHomeScreen(Settings settings, QWidget *parent, SipHomeLogic *logic)
    : QWidget(parent), m_settings(std::move(settings)), m_logic(logic ? logic : &SipHomeLogic::shared())
{
    setObjectName(QStringLiteral("sipHomeScreen"));
    // Needed for keyPressEvent(): the screen itself must be able to hold the focus.
    setFocusPolicy(Qt::StrongFocus);
    // The screen itself takes the typed number (a dial pad): read as the number field.
    Accessibility::describe(this, QAccessible::Grouping, QStringLiteral("電話番号"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    build();
    // This order matters. updateView() uses the widgets made by build(), so the signal is
    // connected only afterwards, and before attach() so that a change made there is seen. The call
    // after it fills the screen even if attach() reports nothing.
    connect(m_logic, &SipHomeLogic::changed, this, &SIPHomeScreen::updateView);
    m_logic->attach(this, m_settings);
    updateView();
}

SIPHomeScreen::~SIPHomeScreen()
{
    // The pointer is tested because the logic is not owned here and its end is not tied to the
    // screen's.
    if (m_logic) {
        m_logic->detach(this);
    }
}

// The setting is held twice: showEvent() reads the copy in m_settings, and the logic is told as
// well. Change both together.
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
    // Centres a column of at most 420 pixels. The stretches of 1, 100 and 1 give a narrow window
    // almost wholly to the column; at 1000 pixels the column stops at 420 and about 290 are left
    // on each side.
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
    layout->addWidget(buildStatusRow());

    m_prefixRow = new QWidget(column);
    auto *prefixLine = new QHBoxLayout(m_prefixRow);
    prefixLine->setContentsMargins(0, 0, 0, 0);
    auto *prefixIcon = new QLabel(m_prefixRow);
    prefixIcon->setPixmap(appIconPixmap(AppIcon::Dialpad, PhoneColors::grey, 18, devicePixelRatioF()));
    prefixLine->addWidget(prefixIcon);
    prefixLine->addWidget(new PlainLabel(QStringLiteral("発信プレフィックス: "), m_prefixRow));
    m_prefixCombo = new QComboBox(m_prefixRow);
    m_prefixCombo->setFocusPolicy(Qt::TabFocus);
    prefixLine->addWidget(m_prefixCombo, 1);
    // activated comes from a choice by the user, not from setCurrentIndex(), and m_updating also
    // blocks it while updateView() refills the box. The item data is the prefix id, or -1 for the
    // entry that means no prefix.
    connect(m_prefixCombo, &QComboBox::activated, this, [this](int index) {
        if (!m_updating) {
            m_logic->selectPrefix(m_prefixCombo->itemData(index).toLongLong());
        }
    });
    layout->addWidget(m_prefixRow);

    m_roomRow = new QWidget(column);
    auto *roomLine = new QHBoxLayout(m_roomRow);
    roomLine->setContentsMargins(0, 0, 0, 0);
    auto *roomIcon = new QLabel(m_roomRow);
    roomIcon->setPixmap(appIconPixmap(AppIcon::CallMade, PhoneColors::grey, 18, devicePixelRatioF()));
    roomLine->addWidget(roomIcon);
    roomLine->addWidget(new PlainLabel(QStringLiteral("発信元: "), m_roomRow));
    m_roomCombo = new QComboBox(m_roomRow);
    m_roomCombo->setFocusPolicy(Qt::TabFocus);
    roomLine->addWidget(m_roomCombo, 1);
    // Works like the prefix box, but the list has no entry for "none": each item's data is a room
    // id.
    connect(m_roomCombo, &QComboBox::activated, this, [this](int index) {
        if (!m_updating) {
            m_logic->selectFromRoom(m_roomCombo->itemData(index).toLongLong());
        }
    });
    layout->addWidget(m_roomRow);

    // The sign-in prompt and the getting-started card: whole while there is room, else they give
    // their height to the dial pad and scroll. (The card is never shown with the active call card,
    // so the prompt, the card and the call card keep their order.)
    auto *panelArea = new PanelScrollArea(column);
    auto *panels = new QWidget;
    panels->setObjectName(QStringLiteral("phonePanelsContent"));
    auto *panelsLayout = new QVBoxLayout(panels);
    panelsLayout->setContentsMargins(0, 0, 0, 0);
    panelsLayout->setSpacing(8);
    m_loginPrompt = buildLoginPrompt();
    panelsLayout->addWidget(m_loginPrompt);
    // The card's callback holds a guarded pointer instead of the screen, and does nothing if the
    // logic is gone by the time it is called.
    QPointer<SipHomeLogic> logic(m_logic);
    m_onboarding = new SipOnboardingCard(m_logic->isReadyToCall(), [logic] {
        if (logic) {
            fireAndForget(TASK_LABEL(SipHomeLogic::openSipSettings), logic->openSipSettings());
        }
    });
    panelsLayout->addWidget(m_onboarding);
    panelArea->setPanels(panels);
    layout->addWidget(panelArea);
    m_card = qobject_cast<QFrame *>(buildCard());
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
    // Together with the stretch after the call buttons, this centres the dialer when the body has
    // height to spare.
    bodyLayout->addStretch(1);

    m_numberRow = new QWidget(body);
    auto *numberLine = new QHBoxLayout(m_numberRow);
    // The left margin matches the 40 pixel backspace button on the right, which balances the
    // number over the dial pad while that button is shown.
    numberLine->setContentsMargins(40, 0, 0, 0);
    auto *number = new ElidedNumberLabel(m_numberRow);
    // m_number has a more general type than the label behind it. updateView() and numberText()
    // cast it back with static_cast, so it must always point to an ElidedNumberLabel.
    m_number = number;
    m_number->setObjectName(QStringLiteral("dialNumber"));
    m_number->setAlignment(Qt::AlignCenter);
    m_number->setMinimumHeight(48);
    m_number->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_number, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { showPasteMenu(m_number->mapToGlobal(pos)); });
    numberLine->addWidget(m_number, 1);
    m_backspace = new QToolButton(m_numberRow);
    m_backspace->setObjectName(QStringLiteral("dialBackspace"));
    m_backspace->setIcon(appIcon(AppIcon::Backspace, PhoneColors::grey, 24));
    m_backspace->setIconSize(QSize(24, 24));
    m_backspace->setAutoRaise(true);
    m_backspace->setFocusPolicy(Qt::TabFocus);
    m_backspace->setFixedSize(40, 40);
    m_backspace->setAccessibleName(QStringLiteral("一文字消す"));
    // A tap removes one character; holding it clears the field.
    auto *hold = new QTimer(m_backspace);
    hold->setSingleShot(true);
    hold->setInterval(600);
    // Shared by the three handlers below to tell a tap from a hold. Released after 200 ms, the
    // timer is stopped and onBackspace() runs. Held for 600 ms, the timer sets the flag and clears
    // the field, and the later release does nothing.
    auto cleared = std::make_shared<bool>(false);
    connect(m_backspace, &QToolButton::pressed, hold, [hold, cleared] {
        *cleared = false;
        hold->start();
    });
    connect(hold, &QTimer::timeout, this, [this, cleared] {
        *cleared = true;
        m_logic->clearDial();
    });
    connect(m_backspace, &QToolButton::released, this, [this, hold, cleared] {
        hold->stop();
        // Without this test, letting go after a long hold would also send a backspace to the field
        // just cleared.
        if (!*cleared) {
            m_logic->onBackspace();
        }
    });
    numberLine->addWidget(m_backspace);
    bodyLayout->addWidget(m_numberRow);
    bodyLayout->addWidget(buildDialPad());
    bodyLayout->addWidget(buildCallButtons());
    bodyLayout->addStretch(1);
    // The scroll area takes ownership of the body, which was made without a parent.
    scroll->setWidget(body);
    // The only item in the column with a stretch factor, so spare height goes to the dialer.
    layout->addWidget(scroll, 1);
}

QWidget *SIPHomeScreen::buildStatusRow()
{
    auto *box = new QWidget(this);
    auto *lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_controlChip = makeChip(box, QStringLiteral("controlChannelChip"));
    row->addWidget(m_controlChip);
    m_regChip = makeChip(box, QStringLiteral("registrationChip"));
    row->addWidget(m_regChip);
    m_diagnosisButton =
        makeHeaderButton(appIcon(AppIcon::Diagnosis, PhoneColors::red, 24), QStringLiteral("接続診断"), box);
    connect(m_diagnosisButton, &QToolButton::clicked, this, [this] { m_logic->showConnectionDiagnosis(); });
    row->addWidget(m_diagnosisButton);
    m_accountLabel = new PlainLabel(box);
    m_accountLabel->setObjectName(QStringLiteral("activeAccountLabel"));
    m_accountLabel->setMinimumWidth(0);
    // With the Ignored policy the label's text does not count towards the row's width. A long
    // account name is cut instead of widening the window, and the label takes what the chips and
    // buttons leave over.
    m_accountLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_accountLabel, 1);
    m_accountButton =
        makeHeaderButton(appIcon(AppIcon::AccountCircle, PhoneColors::grey), BrandTerms::current().userLabel, box);
    // A click handler cannot wait for the logic's task, so the task goes to fireAndForget() with a
    // label that names it. The other buttons that start tasks do the same.
    connect(m_accountButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openAccount), m_logic->openAccount()); });
    row->addWidget(m_accountButton);
    m_historyButton = makeHeaderButton(appIcon(AppIcon::History, PhoneColors::grey), QStringLiteral("通話履歴"), box);
    connect(m_historyButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openCallHistory), m_logic->openCallHistory()); });
    row->addWidget(m_historyButton);
    m_settingsButton = makeHeaderButton(appIcon(AppIcon::Settings, PhoneColors::grey), QStringLiteral("SIP 設定"), box);
    connect(m_settingsButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openSipSettings), m_logic->openSipSettings()); });
    row->addWidget(m_settingsButton);
    lines->addLayout(row);
    auto *second = new QHBoxLayout;
    m_upstreamChip = makeChip(box, QStringLiteral("upstreamChip"));
    second->addWidget(m_upstreamChip);
    // Keeps the upstream chip at its natural width on the left of its own line.
    second->addStretch(1);
    lines->addLayout(second);
    return box;
}

QWidget *SIPHomeScreen::buildLoginPrompt()
{
    auto *prompt = new QFrame(this);
    prompt->setObjectName(QStringLiteral("loginPrompt"));
    auto *lines = new QVBoxLayout(prompt);
    lines->setContentsMargins(12, 8, 8, 6);
    lines->setSpacing(2);
    auto *first = new QHBoxLayout;
    auto *icon = new QLabel(prompt);
    icon->setPixmap(appIconPixmap(AppIcon::AccountCircle, PhoneColors::darkBlue, 20, devicePixelRatioF()));
    first->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new PlainLabel(BrandTerms::current().productName
                                    + QStringLiteral(" にログインするとチャットや端末間の同期が使えます"),
                                PlainLabel::Wrap::WordWrap, prompt);
    text->setObjectName(QStringLiteral("loginPromptText"));
    first->addWidget(text, 1);
    auto *close = makeHeaderButton(appIcon(AppIcon::Close, PhoneColors::grey, 18), QStringLiteral("閉じる"), prompt);
    close->setObjectName(QStringLiteral("loginPromptClose"));
    // Nothing is hidden here. The prompt goes away when the logic reports a change and
    // showsLoginPrompt() is false in updateView().
    connect(close, &QToolButton::clicked, this, [this] { m_logic->dismissLoginPrompt(); });
    first->addWidget(close, 0, Qt::AlignTop);
    lines->addLayout(first);
    auto *second = new QHBoxLayout;
    auto *login = makeButton(QStringLiteral("ログイン"), ButtonKind::Text, prompt);
    login->setObjectName(QStringLiteral("loginPromptLogin"));
    // Reached with Tab; a click leaves the focus on the dial pad.
    login->setFocusPolicy(Qt::TabFocus);
    connect(login, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openUserLogin), m_logic->openUserLogin()); });
    second->addWidget(login);
    second->addStretch(1);
    // Decided once, while building: a variant without a guide address has no such button at all.
    if (const auto guide = AppVariant::usageGuideUrl()) {
        auto *how = makeButton(QStringLiteral("使い方"), ButtonKind::Text, prompt);
        how->setFocusPolicy(Qt::TabFocus);
        // Copied so that the click handler has its own string; guide ends with this block.
        const QString url = *guide;
        connect(how, &QPushButton::clicked, this, [url] { UrlLauncher::open(QUrl(url)); });
        second->addWidget(how);
    }
    lines->addLayout(second);
    return prompt;
}

// Creates the card with empty labels; updateView() fills them whenever the card is shown. build()
// casts the result back to QFrame, so the outer widget must remain one.
QWidget *SIPHomeScreen::buildCard()
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("activeCallCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_cardIcon = new QLabel(card);
    m_cardIcon->setFixedSize(44, 44);
    m_cardIcon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_cardIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_cardName = new PlainLabel(card);
    m_cardName->setObjectName(QStringLiteral("activeCallName"));
    // A long caller name is cut at the card's edge instead of making the column ask for more
    // width.
    m_cardName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_cardName);
    m_cardLabel = new PlainLabel(card);
    m_cardLabel->setObjectName(QStringLiteral("activeCallLabel"));
    texts->addWidget(m_cardLabel);
    row->addLayout(texts, 1);
    return card;
}

QWidget *SIPHomeScreen::buildDialPad()
{
    struct Key {
        const char *digit;
        const char *letters;
    };
    // Four rows of three, in the order they are drawn. The second string is only painted: a click
    // on the key with "0" and "+" sends "0".
    static const Key keys[4][3] = {{{"1", ""}, {"2", "ABC"}, {"3", "DEF"}},
                                   {{"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"}},
                                   {{"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}},
                                   {{"*", ""}, {"0", "+"}, {"#", ""}}};
    auto *pad = new QWidget(this);
    pad->setObjectName(QStringLiteral("dialPad"));
    auto *rows = new QVBoxLayout(pad);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    for (const auto &line : keys) {
        auto *row = new QHBoxLayout;
        row->setSpacing(22);
        row->addStretch(1);
        for (const Key &k : line) {
            const QString digit = QString::fromLatin1(k.digit);
            const QString letters = QString::fromLatin1(k.letters);
            auto *key = new QPushButton(pad);
            key->setObjectName(QStringLiteral("dialKey"));
            // dialKey() finds a key by this property.
            key->setProperty("digit", digit);
            key->setFixedSize(76, 76);
            // The keys never take the focus, so the user can go on typing on the keyboard after
            // clicking one.
            key->setFocusPolicy(Qt::NoFocus);
            key->setCursor(Qt::PointingHandCursor);
            // Read as one key: the digit, its letters only the picture.
            Accessibility::describe(key, QAccessible::Button, digit);
            Accessibility::setLeaf(key);
            auto *inner = new QVBoxLayout(key);
            inner->setContentsMargins(0, 8, 0, 8);
            inner->setSpacing(0);
            auto *d = new QLabel(digit, key);
            d->setAlignment(Qt::AlignCenter);
            d->setObjectName(QStringLiteral("dialKeyDigit"));
            // The labels lie on top of the button, and presses have to pass through them to the
            // key.
            d->setAttribute(Qt::WA_TransparentForMouseEvents);
            inner->addWidget(d);
            {
                // A key without letters keeps the line, so every digit sits at the same height.
                auto *l = new QLabel(letters.isEmpty() ? QStringLiteral(" ") : letters, key);
                l->setAlignment(Qt::AlignCenter);
                l->setObjectName(QStringLiteral("dialKeyLetters"));
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
                inner->addWidget(l);
            }
            // The digit is captured by value, since the loop variable is gone when the click
            // comes.
            connect(key, &QPushButton::clicked, this, [this, digit] { m_logic->onDialKeyPressed(digit); });
            row->addWidget(key);
            // Kept so that updateView() can enable and disable all the keys together.
            m_keys << key;
        }
        row->addStretch(1);
        rows->addLayout(row);
    }
    return pad;
}

// Makes one holder for each CallButtonsKind, all in the same vertical stack. updateView() shows a
// single holder at a time, so the visible row takes the place of the others.
QWidget *SIPHomeScreen::buildCallButtons()
{
    auto *box = new QWidget(this);
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 2, 0, 2);

    // Puts the buttons into a holder of their own, so one setVisible() on the holder covers the
    // row. The stretches on both sides keep the row centred, also when single buttons in it are
    // hidden and the layout closes the gap.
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
    connect(m_hangUpButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_outgoingButtons = centred({m_hangUpButton}, 0);

    m_declineButton = makeRoundButton(AppIcon::CallEnd, PhoneColors::red, box);
    m_declineButton->setObjectName(QStringLiteral("declineButton"));
    // Declining goes to the same handleHangup() as the two hang-up buttons, so that method has to
    // cope with a call that is still ringing as well as one that is connected.
    connect(m_declineButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_answerButton = makeRoundButton(AppIcon::Call, PhoneColors::green, box);
    m_answerButton->setObjectName(QStringLiteral("answerButton"));
    connect(m_answerButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleAnswer), m_logic->handleAnswer()); });
    m_ringingButtons = centred({m_declineButton, m_answerButton}, 60);

    m_holdButton = makeRoundButton(AppIcon::Pause, PhoneColors::darkBlue, box);
    m_holdButton->setObjectName(QStringLiteral("holdButton"));
    connect(m_holdButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleToggleHold), m_logic->handleToggleHold()); });
    m_inCallHangUpButton = makeRoundButton(AppIcon::CallEnd, PhoneColors::red, box);
    m_inCallHangUpButton->setObjectName(QStringLiteral("inCallHangUpButton"));
    connect(m_inCallHangUpButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleHangup), m_logic->handleHangup()); });
    m_transferButton = makeRoundButton(AppIcon::ArrowForward, PhoneColors::darkBlue, box);
    m_transferButton->setObjectName(QStringLiteral("transferButton"));
    connect(m_transferButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handleTransfer), m_logic->handleTransfer()); });
    m_parkButton = makeRoundButton(AppIcon::Parking, PhoneColors::darkBlue, box);
    m_parkButton->setObjectName(QStringLiteral("parkButton"));
    connect(m_parkButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::handlePark), m_logic->handlePark()); });
    // With all four shown the row takes 4 x 70 + 3 x 16 = 328 pixels, within the 388 left inside a
    // full-width column. When the in-call controls are off, updateView() leaves only the hang-up
    // button.
    m_inCallButtons = centred({m_holdButton, m_inCallHangUpButton, m_transferButton, m_parkButton}, 16);

    for (QWidget *w : {m_idleButtons, m_outgoingButtons, m_ringingButtons, m_inCallButtons}) {
        stack->addWidget(w);
    }
    return box;
}

// ---- showing the state ------------------------------------------------------------------------

void SIPHomeScreen::updateChip(QFrame *chip, const std::optional<StatusChip> &model)
{
    // A chip without a model is only hidden and keeps its old text and picture. The return below
    // must come before the model is read.
    chip->setVisible(model.has_value());
    if (!model) {
        return;
    }
    setPhoneTone(chip, "phoneChip", model->color);
    auto *text = chip->findChild<PlainLabel *>(QStringLiteral("chipText"));
    text->setText(model->text);
    setPhoneTone(text, "phoneChipText", model->color);
    auto *indicator = chip->findChild<QLabel *>(QStringLiteral("chipIndicator"));
    const qreal ratio = devicePixelRatioF();
    switch (model->indicator) {
    case ChipIndicator::dot:
        indicator->setPixmap(dotPixmap(model->color, 8));
        break;
    case ChipIndicator::spinner:
        indicator->setPixmap(spinnerPixmap(model->color, 12));
        break;
    case ChipIndicator::cloudOff:
        indicator->setPixmap(appIconPixmap(AppIcon::CloudOff, model->color, 16, ratio));
        break;
    case ChipIndicator::check:
        indicator->setPixmap(appIconPixmap(AppIcon::CheckCircle, model->color, 16, ratio));
        break;
    case ChipIndicator::error:
        indicator->setPixmap(appIconPixmap(AppIcon::Error, model->color, 16, ratio));
        break;
    }
}

// Sets the whole screen again from the logic, whatever has changed. It runs once from the
// constructor and then on each changed signal, so it must not depend on what was shown before.
void SIPHomeScreen::updateView()
{
    if (!m_logic) {
        return;
    }
    // Tells the combo box handlers that the changes below are not the user's. It is cleared on the
    // last line, so a return added in between would leave both selectors dead.
    m_updating = true;
    SipHomeLogic &l = *m_logic;

    updateChip(m_controlChip, l.controlChannelChip());
    updateChip(m_regChip, l.registrationChip());
    updateChip(m_upstreamChip, l.upstreamChip());
    m_diagnosisButton->setVisible(l.showsDiagnosisButton());
    m_accountLabel->setText(l.activeAccountLabel());
    m_accountButton->setVisible(l.showsAccountButton());
    m_settingsButton->setVisible(l.showsSettingsButton());

    m_prefixRow->setVisible(l.showsPrefixSelector());
    if (l.showsPrefixSelector()) {
        // The list is rebuilt each time, since prefixes may have come, gone or been renamed.
        m_prefixCombo->clear();
        m_prefixCombo->addItem(QStringLiteral("なし"), QVariant::fromValue<qint64>(-1));
        // Index 0 is the "none" entry, and it stays selected when no prefix is chosen or the
        // chosen one is not among the visible ones.
        int selected = 0;
        for (const auto &p : l.visiblePrefixes()) {
            m_prefixCombo->addItem(p.emoji.value_or(QStringLiteral("📞")) + " " + p.name, QVariant::fromValue(p.id));
            if (l.selectedPrefix() && l.selectedPrefix()->id == p.id) {
                // count() - 1 is the item just added: for the second prefix the box holds three
                // entries, so the index is 2.
                selected = m_prefixCombo->count() - 1;
            }
        }
        m_prefixCombo->setCurrentIndex(selected);
    }
    m_roomRow->setVisible(l.showsRoomSelector());
    if (l.showsRoomSelector()) {
        m_roomCombo->clear();
        // There is no "none" entry here, so without a match the box shows the first room.
        int selected = 0;
        for (const auto &r : l.numberedRooms()) {
            m_roomCombo->addItem(r.name, QVariant::fromValue(r.id));
            if (l.fromRoom() && l.fromRoom()->id == r.id) {
                selected = m_roomCombo->count() - 1;
            }
        }
        m_roomCombo->setCurrentIndex(selected);
    }
    m_loginPrompt->setVisible(l.showsLoginPrompt());

    m_card->setVisible(l.showsActiveCallCard());
    if (l.showsActiveCallCard()) {
        // The defaults serve a call that is neither connected nor ringing. Ringing changes only
        // the icon; a confirmed call changes the colour too.
        QColor color = PhoneColors::darkBlue;
        AppIcon icon = AppIcon::PhoneForwarded;
        if (l.callState() == CallState::confirmed) {
            color = PhoneColors::green;
            icon = AppIcon::PhoneInTalk;
        } else if (l.callState() == CallState::ringing) {
            icon = AppIcon::PhoneCallback;
        }
        m_cardIcon->setPixmap(appIconPixmap(icon, color, 24, devicePixelRatioF()));
        setPhoneTone(m_cardIcon, "callCardIcon", color);
        m_cardName->setText(l.activeCallCardName());
        m_cardLabel->setText(l.activeCallCardLabel());
        setPhoneTone(m_cardLabel, "callCardLabel", color);
    }

    // Showing or hiding this card or the sign-in prompt also reaches PanelScrollArea, which then
    // decides whether it has anything to show.
    m_onboarding->setVisible(l.showsOnboardingCard());
    m_onboarding->setReady(l.isReadyToCall());

    m_numberRow->setVisible(l.showsNumberDisplay());
    static_cast<ElidedNumberLabel *>(m_number)->setFullText(l.shownNumber());
    // The screen stands for the number field, so it carries the whole number as its accessible
    // value text, even when the label shows it cut.
    Accessibility::describe(this, QAccessible::Grouping, QStringLiteral("電話番号"), l.shownNumber());
    m_backspace->setVisible(l.showsBackspace());
    // While a call is being placed the number stays as dialled.
    const bool dialEditable = !l.isPlacingCall();
    m_backspace->setEnabled(dialEditable);
    // This stops clicks on the pad; typed digits take another way, through keyPressEvent() to the
    // logic. as_const() keeps the loop from detaching the Qt container.
    for (QPushButton *key : std::as_const(m_keys)) {
        key->setEnabled(dialEditable);
    }

    // Read once, so that the four rows and the buttons in them all follow the same model. Its kind
    // matches exactly one of the rows.
    const CallButtonsModel buttons = l.callButtons();
    m_idleButtons->setVisible(buttons.kind == CallButtonsKind::call);
    m_callButton->setEnabled(buttons.callEnabled);
    // The empty string removes the note again once the call is no longer being placed.
    m_callButton->setAccessibleDescription(l.isPlacingCall() ? QStringLiteral("発信中") : QString());
    m_outgoingButtons->setVisible(buttons.kind == CallButtonsKind::hangUp);
    m_ringingButtons->setVisible(buttons.kind == CallButtonsKind::ringing);
    m_inCallButtons->setVisible(buttons.kind == CallButtonsKind::inCall);
    // The button shows what a press will do, not the present state: a held call gets the play icon
    // in green, an active one the pause icon in dark blue. The accessible name follows the icon.
    const AppIcon holdIcon = buttons.onHold ? AppIcon::Play : AppIcon::Pause;
    const QColor holdColor = buttons.onHold ? PhoneColors::green : PhoneColors::darkBlue;
    m_holdButton->setIcon(appIcon(holdIcon, Qt::white, 30));
    m_holdButton->setAccessibleName(phoneIconAccessibleName(holdIcon));
    setPhoneTone(m_holdButton, "phoneRoundButton", holdColor);
    // Hold, transfer and park are hidden one by one inside the in-call row; the hang-up button
    // there has no such switch.
    m_holdButton->setVisible(buttons.showInCallControls);
    m_transferButton->setVisible(buttons.showInCallControls);
    m_parkButton->setVisible(buttons.showPark);
    m_updating = false;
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
    // The logic answers whether it used the key. Keys it does not want go to QWidget, which
    // ignores them so that the parent gets its turn.
    if (m_logic->handleKeyEvent(input)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SIPHomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on every show, not just the first. The request waits for the next turn of the event
    // loop, when the show has been dealt with, and requestDialerFocus() then tests the state
    // afresh.
    if (m_settings.autofocus) {
        QPointer<SIPHomeScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->requestDialerFocus();
            }
        });
    }
}

// Opens at a global position, which is why the caller maps the label's point first. With nothing
// to paste no menu appears.
void SIPHomeScreen::showPasteMenu(const QPoint &globalPos)
{
    if (!m_logic->canPaste()) {
        return;
    }
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this method; the attribute deletes it
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *paste = menu->addAction(appIcon(AppIcon::Paste, PhoneColors::grey), QStringLiteral("貼り付け"));
    connect(paste, &QAction::triggered, this, [this] { m_logic->pasteFromClipboard(); });
    menu->popup(globalPos);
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
    // As a local of the coroutine, options stays alive in its frame until the dialog has answered.
    TextInputOptions options;
    options.title = QStringLiteral("転送先");
    options.hint = QStringLiteral("転送先の番号 / 内線");
    options.acceptLabel = QStringLiteral("転送");
    options.cancelLabel = QStringLiteral("キャンセル");
    const std::optional<QString> typed = co_await TextInputDialog::ask(this, options);
    // An empty optional from the dialog is passed on unchanged, so the caller must test for it
    // before using a number.
    co_return typed;
}

void SIPHomeScreen::showMicrophoneDialog()
{
    // The leading :: picks the free function. Without it the name would find this member, which
    // takes no argument. The method returns without waiting for the dialog.
    fireAndForget(TASK_LABEL(SIPHomeScreen::showMicrophoneDialog), ::showMicrophoneDialog(this));
}

void SIPHomeScreen::showConnectionDiagnosis(const RegistrationDiagnosis &diagnosis)
{
    auto *sheet = new ConnectionDiagnosisSheet(diagnosis);
    // Like the microphone dialog, this does not wait: the caller goes on while the sheet is open.
    fireAndForget(TASK_LABEL(SIPHomeScreen::showConnectionDiagnosis), sheet->showIn(this));
}

// Pushes the page for a route and waits for its result. An invalid QVariant comes back when the
// screen is under no navigator or the route gives no page.
QCoro::Task<QVariant> SIPHomeScreen::openRoute(const QString &route, const PhoneRouteArgs &args)
{
    Navigator *navigator = Navigator::of(this);
    // Tested before the page is built, because without a navigator nobody would take the new page
    // over.
    if (!navigator) {
        co_return QVariant();
    }
    QWidget *page = PhoneRoutes::build(route, args);
    if (!page) {
        co_return QVariant();
    }
    // After this wait only the local result is used and no member, so the code below does not need
    // the screen to be alive still.
    const QVariant result = co_await navigator->push(page, route);
    co_return result;
}

void SIPHomeScreen::requestDialerFocus()
{
    // A hidden screen does not take the focus, and while a call rings in the app the focus is left
    // where it is.
    if (m_logic && isVisible() && !m_logic->ringsInApp()) {
        setFocus(Qt::OtherFocusReason);
    }
}

// ---- test access ----------------------------------------------------------------------------

QPushButton *SIPHomeScreen::dialKey(const QString &digit) const
{
    // Compares the whole string, so only a digit or sign that is on the pad finds its key; "12" or
    // an empty string gives null.
    for (QPushButton *key : m_keys) {
        if (key->property("digit").toString() == digit) {
            return key;
        }
    }
    return nullptr;
}

// Returns the number as set, not the shortened text on the label.
QString SIPHomeScreen::numberText() const { return static_cast<ElidedNumberLabel *>(m_number)->fullText(); }
QString SIPHomeScreen::cardName() const { return m_cardName->text(); }
QString SIPHomeScreen::cardLabel() const { return m_cardLabel->text(); }

QString SIPHomeScreen::chipText() const
{
    // A hidden chip still holds its last text, so visibility decides first. isVisibleTo() asks
    // about the chip within the screen and gives the right answer even while the screen itself is
    // not shown.
    if (!m_regChip->isVisibleTo(const_cast<SIPHomeScreen *>(this))) {
        return {};
    }
    return m_regChip->findChild<PlainLabel *>(QStringLiteral("chipText"))->text();
}
