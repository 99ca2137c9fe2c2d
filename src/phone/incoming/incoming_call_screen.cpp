/*
 * Lays out and paints the incoming call view and runs the given action when a button is clicked.
 * The constructor splits the From text with callerOf(), stacks caption, avatar, name and optional
 * number in one column, and pushes the two buttons to its bottom. It stores both buttons for
 * focusNextPrevChild(), which keeps Tab between them. The screen, avatar and buttons paint
 * themselves; a button's sizeHint() and paintEvent() rest on the same measures, so a change in one
 * must be made in the other.
 */
#include "phone/incoming/incoming_call_screen.h"

#include "core/sip_text/sip_from_text.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/elided_label.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace {

constexpr int shadowReach = 12; // how far the soft shadow spreads beyond the circle
constexpr int labelGap = 10;
constexpr int avatarSize = 96;

// The round avatar with a generic person icon.
class Avatar : public QWidget {
public:
    explicit Avatar(QWidget *parent) : QWidget(parent) { setFixedSize(avatarSize, avatarSize); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(rect());
        // Three fifths of 96 is 57 in whole numbers; the offset (96 - 57) / 2 then gives 19 from
        // the left and the top.
        const int icon = avatarSize * 3 / 5;
        const QPixmap person = appIconPixmap(AppIcon::Person, Qt::white, icon, devicePixelRatioF());
        p.drawPixmap((width() - icon) / 2, (height() - icon) / 2, person);
    }
};

void setTextColor(QWidget *label, const QColor &color)
{
    // Changes a copy of the label's palette, so its other colours stay as they were.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

// ---- the screen ----------------------------------------------------------------------------

IncomingCallScreen::Caller IncomingCallScreen::callerOf(const QString &from)
{
    Caller caller;
    caller.name = displayNameFromSipFrom(from);
    const QString number = extractNumberFromSipFrom(from);
    // When both helpers give the same text, say 1001, the number stays unset and the constructor
    // adds no second line for it.
    if (number != caller.name) {
        caller.number = number;
    }
    return caller;
}

IncomingCallScreen::IncomingCallScreen(const QString &from, Action answer, Action decline, QWidget *parent)
    : QWidget(parent), m_caller(callerOf(from))
{
    setObjectName(QStringLiteral("incomingCallScreen"));
    // Qt no longer clears the background first, so paintEvent() has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Read as an alert dialog: "着信" and who calls; its answer and decline buttons inside.
    Accessibility::describe(
        this, QAccessible::Dialog,
        Accessibility::rowText({QStringLiteral("着信"), m_caller.name, m_caller.number.value_or(QString())}));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 56, 32, 56);
    column->setSpacing(0);

    auto *heading = new PlainLabel(caption, this);
    heading->setObjectName(QStringLiteral("incomingCaption"));
    QFont headingFont = ThemePaint::pixelFont(font(), 20, QFont::Medium);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 10);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    setTextColor(heading, QColor(255, 255, 255, 220));
    column->addWidget(heading);
    column->addSpacing(40);

    auto *avatar = new Avatar(this);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto *name = new PlainLabel(m_caller.name, PlainLabel::Wrap::WordWrap, this);
    name->setObjectName(QStringLiteral("incomingCallerName"));
    name->setFont(ThemePaint::pixelFont(font(), 30, QFont::DemiBold));
    name->setAlignment(Qt::AlignCenter);
    setTextColor(name, Qt::white);
    column->addWidget(name);

    if (m_caller.number) {
        column->addSpacing(8);
        auto *number = new ElidedLabel(*m_caller.number, this);
        number->setObjectName(QStringLiteral("incomingCallerNumber"));
        number->setFont(ThemePaint::pixelFont(font(), 18, QFont::Normal));
        number->setAlignment(Qt::AlignCenter);
        number->setTextColor(QColor(255, 255, 255, 200));
        column->addWidget(number);
    }
    // The stretch takes the spare height and keeps the buttons at the bottom.
    column->addStretch(1);

    // On a wide window the two buttons stay within reach of each other.
    auto *buttons = new QWidget(this);
    buttons->setMaximumWidth(440);
    buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(16, 0, 16, 0);
    auto *declineButton = new IncomingCallButton(AppIcon::CallEnd, QStringLiteral("拒否"),
                                                 QColor::fromRgba(StateColors::declineCall), buttons);
    declineButton->setObjectName(QStringLiteral("incomingDecline"));
    auto *answerButton = new IncomingCallButton(AppIcon::Call, QStringLiteral("応答"),
                                                QColor::fromRgba(StateColors::answerCall), buttons);
    answerButton->setObjectName(QStringLiteral("incomingAnswer"));
    row->addWidget(declineButton);
    row->addStretch(1);
    row->addWidget(answerButton);
    // The weights 1, 100 and 1 give a narrow window's width almost wholly to the buttons. Past
    // their maximum of 440 the two stretches share the rest: a window 1000 wide leaves 936 inside
    // the margins, so 248 on each side.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(buttons, 100);
    centred->addStretch(1);
    column->addLayout(centred);

    m_answer = answerButton;
    m_decline = declineButton;
    // The actions run as given; the caller decides what a tap does once the call is gone.
    connect(answerButton, &QAbstractButton::clicked, this, [answer = std::move(answer)] {
        if (answer) {
            answer();
        }
    });
    connect(declineButton, &QAbstractButton::clicked, this, [decline = std::move(decline)] {
        if (decline) {
            decline();
        }
    });
    // Focus given to the screen lands on the answer button.
    setFocusProxy(answerButton);
}

void IncomingCallScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), appTheme().customColors.accent());
}

bool IncomingCallScreen::focusNextPrevChild(bool)
{
    // With two buttons, forward and backward lead to the same one, so the direction is ignored.
    // From anywhere but the answer button the focus goes to it. Returning true without asking the
    // base class keeps the focus from moving on to other widgets.
    QAbstractButton *next = m_answer->hasFocus() ? m_decline : m_answer;
    next->setFocus(Qt::TabFocusReason);
    return true;
}

// ---- the round buttons ---------------------------------------------------------------------

IncomingCallButton::IncomingCallButton(AppIcon icon, const QString &label, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_color(color)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(ThemePaint::pixelFont(font(), 15, QFont::Medium));
}

QSize IncomingCallButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The width holds the shadow, 68 + 2 * 12 = 92, or a longer label with 8 to spare. The height
    // is 12 + 68 + 6 + 10 = 96 plus one line of text.
    const int width = std::max(circle + 2 * shadowReach, metrics.horizontalAdvance(text()) + 8);
    return QSize(width, shadowReach + circle + shadowReach / 2 + labelGap + metrics.height());
}

void IncomingCallButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, shadowReach + circle / 2.0);

    // The soft shadow in the button's own colour, a little below the circle.
    QRadialGradient glow(centre + QPointF(0, 4), circle / 2.0 + shadowReach);
    QColor inner = m_color;
    inner.setAlphaF(0.55);
    QColor outer = m_color;
    outer.setAlphaF(0.0);
    glow.setColorAt(0.0, inner);
    // The stop 68 / 92, about 0.74, lies at radius 34 of 46: the glow is even up to the circle's
    // size and fades out over the outer 12 pixels.
    glow.setColorAt(double(circle) / (circle + 2 * shadowReach), inner);
    glow.setColorAt(1.0, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    // Centred 4 below the circle, the glow spans 4 to 96 from the top, so it ends where the label
    // begins.
    p.drawEllipse(centre + QPointF(0, 4), circle / 2.0 + shadowReach, circle / 2.0 + shadowReach);

    QColor fill = m_color;
    if (isDown()) {
        fill = fill.darker(115);
    }
    p.setBrush(fill);
    p.drawEllipse(centre, circle / 2.0, circle / 2.0);
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, circle / 2.0 + 4, circle / 2.0 + 4);
        p.setPen(Qt::NoPen);
    }

    const int icon = 32;
    const QPixmap pixmap = appIconPixmap(m_icon, Qt::white, icon, devicePixelRatioF());
    p.drawPixmap(QPointF(centre.x() - icon / 2.0, centre.y() - icon / 2.0), pixmap);

    p.setPen(Qt::white);
    p.setFont(font());
    // The same sum as in sizeHint() without the text line: 96.
    const int labelTop = shadowReach + circle + shadowReach / 2 + labelGap;
    p.drawText(QRect(0, labelTop, width(), height() - labelTop), Qt::AlignHCenter | Qt::AlignTop, text());
}
