/*
 * Shows the code page: painted boxes with an invisible line edit stretched over them that takes
 * the actual input. Each text change goes to the logic, which normalises and stores it; the screen
 * writes the cleaned text back if it differs, and the logic's signal makes the boxes refresh and
 * repaint. Enter or the login button starts the check, whose busy signal locks both buttons, and
 * the page closes by popping itself with the result. The first code is requested at the end of the
 * constructor, once widgets and connections exist.
 */
#include "auth/ui/user_otp_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/button_spinner.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int columnWidth = 480;

// The code field shows nothing of itself, not even its caret: the boxes show the code.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth) {
            return 0;
        }
        // Other metrics pass through unchanged, so only the caret's width differs from the base
        // style.
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
constexpr int boxHeight = 56;
constexpr int boxGap = 8;
} // namespace

OtpBoxes::OtpBoxes(const UserOtpLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    setObjectName(QStringLiteral("otpBoxes"));
    setCursor(Qt::IBeamCursor);
    setMinimumHeight(boxHeight);
    // The three lists share the box position as index. From and to start out equal, so the boxes
    // look settled before the first refresh. Each animation only runs a factor from 0 to 1;
    // paintEvent does the blending of width and colour.
    for (int i = 0; i < UserOtpLogic::codeLength; ++i) {
        const Border border = borderFor(m_logic->boxState(i));
        m_from.append(border);
        m_to.append(border);
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(animationMs);
        connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
        m_animations.append(animation);
    }
}

// Filled and empty share the width 1.2, so only the active box changes thickness; the other two
// differ in colour alone.
OtpBoxes::Border OtpBoxes::borderFor(UserOtpLogic::BoxState state) const
{
    const QColor brand = QColor::fromRgba(ThemeColors::primary);
    switch (state) {
    case UserOtpLogic::BoxState::active:
        return {2.0, brand};
    case UserOtpLogic::BoxState::filled: {
        QColor faded = brand;
        faded.setAlphaF(0.35);
        return {1.2, faded};
    }
    case UserOtpLogic::BoxState::empty:
        break;
    }
    return {1.2, QColor(0xD6, 0xD3, 0xCC)};
}

bool OtpBoxes::isAnimating() const
{
    for (const auto *animation : m_animations) {
        if (animation->state() == QAbstractAnimation::Running) {
            return true;
        }
    }
    return false;
}

void OtpBoxes::refresh()
{
    for (int i = 0; i < UserOtpLogic::codeLength; ++i) {
        const Border target = borderFor(m_logic->boxState(i));
        // Compared with the target, not with what is drawn, so an animation already heading there
        // runs on undisturbed. Typing "1" into an empty code restarts only box 0 (active to
        // filled) and box 1 (empty to active).
        if (target.width == m_to[i].width && target.color == m_to[i].color) {
            continue;
        }
        // Start from what is drawn now, so a change mid-animation does not jump.
        const qreal t =
            m_animations[i]->state() == QAbstractAnimation::Running ? m_animations[i]->currentValue().toDouble() : 1.0;
        // Must be worked out before m_to is overwritten, as it still needs the old target. Halfway
        // from 1.2 to 2.0 the new start is 1.2 + 0.8 * 0.5 = 1.6; an idle box has t = 1 and starts
        // from its old target.
        m_from[i] = {m_from[i].width + (m_to[i].width - m_from[i].width) * t,
                     lerpColor(m_from[i].color, m_to[i].color, t)};
        m_to[i] = target;
        // start() does nothing on a running animation, so it has to be stopped first to begin
        // again at 0.
        m_animations[i]->stop();
        m_animations[i]->start();
    }
    // Needed even if no border changed: typing the sixth character leaves box 5 active and alters
    // only its text.
    update();
}

// Six boxes and five gaps: 6 * 48 + 5 * 8 = 328 wide here, and 6 * 32 + 5 * 8 = 232 as the minimum
// below. The literal 6 and 5 have to follow codeLength.
QSize OtpBoxes::sizeHint() const { return QSize(6 * 48 + 5 * boxGap, boxHeight); }

QSize OtpBoxes::minimumSizeHint() const { return QSize(6 * 32 + 5 * boxGap, boxHeight); }

void OtpBoxes::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = UserOtpLogic::codeLength;
    // The gaps are taken off first and the rest is divided as a real number: a width of 328 gives
    // (328 - 40) / 6 = 48 for each box.
    const qreal boxWidth = (width() - (n - 1) * boxGap) / static_cast<qreal>(n);
    QFont digits = font();
    digits.setPixelSize(24);
    digits.setBold(true);
    p.setFont(digits);
    for (int i = 0; i < n; ++i) {
        const auto *animation = m_animations[i];
        // An idle animation counts as 1, so a settled box is drawn with its target border.
        const qreal t = animation->state() == QAbstractAnimation::Running ? animation->currentValue().toDouble() : 1.0;
        const qreal penWidth = m_from[i].width + (m_to[i].width - m_from[i].width) * t;
        const QColor color = lerpColor(m_from[i].color, m_to[i].color, t);
        // A pen is centred on the outline, so the rectangle is inset by half the pen width on each
        // side. The stroke then stays within the box while its width animates.
        const QRectF box(i * (boxWidth + boxGap) + penWidth / 2, penWidth / 2, boxWidth - penWidth,
                         height() - penWidth);
        p.setPen(QPen(color, penWidth));
        p.setBrush(QColor::fromRgba(ThemeColors::surface));
        p.drawRoundedRect(box, 12, 12);
        const QString text = m_logic->boxText(i);
        if (!text.isEmpty()) {
            p.setPen(QColor::fromRgba(ThemeColors::strongText));
            p.drawText(box, Qt::AlignCenter, text);
        }
    }
}

// Moves the field onto the boxes as their child. Being transparent to the mouse, it lets presses
// through to the boxes, which report them with a signal. Changing the parent hides a widget, hence
// the show() at the end.
void OtpBoxes::setInputField(QLineEdit *field)
{
    m_field = field;
    field->setParent(this);
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    field->setGeometry(rect());
    field->show();
}

void OtpBoxes::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize may arrive before setInputField() has handed over a field.
    if (m_field) {
        m_field->setGeometry(rect());
    }
}

void OtpBoxes::mousePressEvent(QMouseEvent *event)
{
    // Accepted so that the press does not go on to the page, whose own handler would set the focus
    // a second time.
    event->accept();
    emit pressed();
}

UserOtpScreen::UserOtpScreen(QString identifier, HubAccount &account, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("userOtpScreen"));
    // Has to exist before the boxes, whose constructor already reads the box states. The
    // identifier is moved in here, so the label below reads it back from the logic.
    m_logic = new UserOtpLogic(std::move(identifier), account, this, this);
    const QColor brand = QColor::fromRgba(ThemeColors::primary);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("OTP認証"), this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("otpScroll"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("otpContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 24, 20, 24);

    QFrame *card = makeCard(content);
    card->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 28, 24, 20);
    layout->setSpacing(0);

    layout->addWidget(makeIconLabel(AppIcon::Mail, brand, 48, card), 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    auto *title = new PlainLabel(QStringLiteral("認証コードを入力してください"), TextStyle::TitleLarge,
                                 PlainLabel::Wrap::WordWrap, card);
    title->setObjectName(QStringLiteral("otpTitle"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(10);
    // The address is the user's own text: plain text only.
    auto *to = new PlainLabel(QStringLiteral("送信先: ") + m_logic->identifier(), TextStyle::BodyLarge,
                              PlainLabel::Wrap::WordWrap, card);
    to->setObjectName(QStringLiteral("otpIdentifier"));
    to->setAlignment(Qt::AlignCenter);
    layout->addWidget(to);
    layout->addSpacing(6);
    auto *hint = new PlainLabel(QStringLiteral("メールに届いた6桁の認証コードを入力してください"),
                                TextStyle::BodyMedium, PlainLabel::Wrap::WordWrap, card);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    layout->addSpacing(22);

    m_boxes = new OtpBoxes(m_logic, card);
    layout->addWidget(m_boxes);

    // The field that takes the code: visible (so it can hold the focus and receive input-method
    // text) but drawn as nothing over the boxes, which show the code. Assistive technology reads
    // it as one field "認証コード" whose value is the code typed.
    m_field = new QLineEdit(card);
    m_field->setObjectName(QStringLiteral("otpInput"));
    m_field->setAccessibleName(QStringLiteral("認証コード"));
    m_field->setAccessibleDescription(QStringLiteral("メールに届いた6桁の認証コード"));
    m_field->setFrame(false);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QPalette hidden = m_field->palette();
    // The highlight colours are included because text can still be selected from the keyboard, and
    // the selection would otherwise show over the boxes.
    for (const auto role : {QPalette::Text, QPalette::Base, QPalette::Window, QPalette::Highlight,
                            QPalette::HighlightedText, QPalette::WindowText}) {
        hidden.setColor(role, Qt::transparent);
    }
    m_field->setPalette(hidden);
    auto *noCaret = new NoCaretStyle;
    // QWidget::setStyle() does not take ownership, so the field is made the parent that deletes
    // the style.
    noCaret->setParent(m_field);
    m_field->setStyle(noCaret);
    connect(m_field, &QLineEdit::textChanged, this, &UserOtpScreen::onFieldChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &UserOtpScreen::startVerify);
    m_boxes->setInputField(m_field);
    layout->addSpacing(22);

    m_login = makeButton(QStringLiteral("ログイン"), ButtonKind::Filled, card);
    m_login->setObjectName(QStringLiteral("otpLogin"));
    m_login->setMinimumHeight(52);
    m_spinner = new ButtonSpinner(m_login, 22, QColor::fromRgba(ThemeColors::onPrimary));
    m_spinner->hide();
    connect(m_login, &QPushButton::clicked, this, &UserOtpScreen::startVerify);
    layout->addWidget(m_login);
    layout->addSpacing(8);

    m_resend = makeButton(QStringLiteral("コードを再送する"), ButtonKind::Text, card);
    m_resend->setObjectName(QStringLiteral("otpResend"));
    QPointer<UserOtpLogic> logic(m_logic);
    // Starts a send without looking at the busy flag; during a check it is updateBusy() that holds
    // this button back by disabling it.
    connect(m_resend, &QPushButton::clicked, this, [logic] {
        if (logic) {
            fireAndForget(TASK_LABEL(UserOtpLogic::resend), logic->resend());
        }
    });
    layout->addWidget(m_resend, 0, Qt::AlignHCenter);

    connect(m_boxes, &OtpBoxes::pressed, this, &UserOtpScreen::focusField);
    // The logic stores the new text before it emits, so the boxes read the current code when they
    // refresh.
    connect(m_logic, &UserOtpLogic::otpChanged, m_boxes, &OtpBoxes::refresh);
    connect(m_logic, &UserOtpLogic::busyChanged, this, &UserOtpScreen::updateBusy);

    auto *row = new QHBoxLayout;
    // The card takes nearly all the width up to its maximum of 480 and is centred beyond that.
    row->addStretch(1);
    row->addWidget(card, 100);
    row->addStretch(1);
    contentLayout->addLayout(row);
    contentLayout->addStretch(1);
    preparePageScroll(scroll, content);
    outer->addWidget(scroll, 1);

    m_logic->start();
}

void UserOtpScreen::onFieldChanged(const QString &text)
{
    const QString shown = m_logic->onOtpChanged(text);
    // A pasted "123 456" is written back as "123456". Signals are blocked meanwhile, or
    // textChanged would lead straight back here; nothing is lost, since the logic has already
    // stored the cleaned code. Equal text is left alone, which keeps the cursor in place when
    // editing in the middle.
    if (shown != text) {
        const QSignalBlocker block(m_field);
        m_field->setText(shown);
        m_field->setCursorPosition(static_cast<int>(shown.size()));
    }
}

void UserOtpScreen::startVerify()
{
    // The enter key reaches this even while the login button is disabled, so the flag is tested
    // here too.
    if (!m_logic->busy()) {
        fireAndForget(TASK_LABEL(UserOtpLogic::verify), m_logic->verify());
    }
}

void UserOtpScreen::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
    // The caret is invisible, so it goes to the end, where further typing fills the active box.
    m_field->setCursorPosition(static_cast<int>(m_field->text().size()));
}

void UserOtpScreen::updateBusy(bool busy)
{
    // The field itself stays enabled: typing during a check is possible and does not affect it,
    // because verify() took a copy of the code beforehand.
    m_login->setEnabled(!busy);
    m_resend->setEnabled(!busy);
    m_login->setText(busy ? QString() : QStringLiteral("ログイン"));
    m_spinner->setVisible(busy);
}

void UserOtpScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void UserOtpScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once; only the first time moves the focus to the field.
    if (!m_firstShow) {
        return;
    }
    m_firstShow = false;
    // After the first frame has been drawn.
    QPointer<UserOtpScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->focusField();
        }
    });
}

void UserOtpScreen::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere on the page keeps the code field ready for typing.
    QWidget::mousePressEvent(event);
    focusField();
}

void UserOtpScreen::showMessage(const QString &text) { showAppMessage(this, text); }

void UserOtpScreen::closeScreen(std::optional<bool> result)
{
    Navigator *navigator = Navigator::of(this);
    // Does nothing unless this page is on top, so a late result cannot pop another page. A missing
    // result is popped as an invalid variant, which the e-mail page tells apart from false with
    // isValid().
    if (navigator && navigator->topPage() == this) {
        navigator->pop(result ? QVariant(*result) : QVariant());
    }
}
