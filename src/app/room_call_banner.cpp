#include "app/room_call_banner.h"

#include "base/text_forms.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/elided_label.h"
#include "ui/layer_host.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int cardRadius = 10;
constexpr int sideMargin = 8;
constexpr int topMargin = 4;
constexpr int iconSize = 24;

// The part of the card that opens the call screen: the icon and the texts it holds, a button of
// its own beside "終了". The card paints it; it draws only its focus ring.
class CardArea : public QAbstractButton {
public:
    explicit CardArea(QWidget *parent) : QAbstractButton(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (hasFocus()) {
            QPainter p(this);
            Accessibility::paintFocusRing(p, QRectF(rect()), cardRadius);
        }
    }
};

} // namespace

RoomCallBanner::RoomCallBanner(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("roomCallBanner"));
    // Read as a group of its two buttons.
    Accessibility::describe(this, QAccessible::Grouping, QString());
    setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 10, 0);
    row->setSpacing(0);
    m_open = new CardArea(this);
    m_open->setObjectName(QStringLiteral("roomCallOpen"));
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setFocusPolicy(Qt::StrongFocus);
    Accessibility::describe(m_open, QAccessible::Button, QStringLiteral("通話画面を開く"));
    connect(m_open, &QAbstractButton::clicked, this, [this] { tap(); });
    row->addWidget(m_open, 1);

    auto *content = new QHBoxLayout(m_open);
    content->setContentsMargins(14, 8, 12, 8);
    content->setSpacing(12);
    m_icon = new QLabel(m_open);
    m_icon->setFixedSize(iconSize, iconSize);
    content->addWidget(m_icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new ElidedLabel(QString(), m_open);
    m_title->setObjectName(QStringLiteral("roomCallTitle"));
    m_title->setFont(ThemePaint::pixelFont(font(), 15, QFont::DemiBold));
    m_title->setTextColor(Qt::white);
    m_subtitle = new ElidedLabel(QString(), m_open);
    m_subtitle->setObjectName(QStringLiteral("roomCallSubtitle"));
    m_subtitle->setFont(ThemePaint::pixelFont(font(), 12, QFont::Normal));
    m_subtitle->setTextColor(QColor(255, 255, 255, 210));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    content->addLayout(texts, 1);

    m_end = new QPushButton(QStringLiteral("終了"), this);
    m_end->setObjectName(QStringLiteral("roomCallEnd"));
    m_end->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_end, 0, Qt::AlignVCenter);
    connect(m_end, &QPushButton::clicked, this, [] {
        // The action stored now; it clears itself, so it is copied before it runs.
        const RoomCallUiState::Action action = RoomCallUiState::hangUpAction();
        if (action) {
            action();
        }
    });

    RoomCallUiState::notifier().listen(this, [this] { rebuild(); });
    rebuild();
}

QString RoomCallBanner::formatSeconds(int seconds) { return minutesSecondsText(std::max(seconds, 0)); }

QString RoomCallBanner::titleFor(const RoomCallSnapshot &call)
{
    return call.peerLabel.isEmpty() ? QStringLiteral("通話中") : QStringLiteral("通話中 ・ ") + call.peerLabel;
}

QString RoomCallBanner::subtitleFor(const RoomCallSnapshot &call)
{
    return call.connected ? formatSeconds(call.elapsedSeconds) : QStringLiteral("発信中…");
}

QRect RoomCallBanner::placeIn(const QRect &host, QWidget *banner)
{
    // A hidden banner is not asked for its size: that lays out its texts, and the first layout of
    // a text loads the font, which a start without a call would pay for before its first frame.
    // The banner places itself again when it shows (rebuild).
    const int height = !banner ? 56 : banner->isHidden() ? 0 : banner->sizeHint().height();
    return QRect(host.x() + sideMargin, host.y() + topMargin, std::max(0, host.width() - 2 * sideMargin), height);
}

int RoomCallBanner::reservedHeight(const QRect &host, QWidget *banner)
{
    return placeIn(host, banner).bottom() + 1 - host.y() + topMargin;
}

QString RoomCallBanner::title() const { return m_title->text(); }

QString RoomCallBanner::subtitle() const { return m_subtitle->text(); }

QSize RoomCallBanner::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    return QSize(content.width(), std::max(content.height(), 52));
}

void RoomCallBanner::rebuild()
{
    const auto &call = RoomCallUiState::notifier().value();
    const bool wasHidden = isHidden();
    if (call) {
        m_conference = call->isConference;
        m_icon->setPixmap(appIconPixmap(m_conference ? AppIcon::Group : AppIcon::PhoneInTalk, Qt::white, iconSize,
                                        devicePixelRatioF()));
        m_title->setText(titleFor(*call));
        m_subtitle->setText(subtitleFor(*call));
    }
    setVisible(call.has_value());
    if (wasHidden != isHidden()) {
        // The banner and the pages below it take their places again.
        if (LayerHost *host = qobject_cast<LayerHost *>(parentWidget())) {
            host->relayout();
        }
    }
}

void RoomCallBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    p.fillPath(card, QColor::fromRgba(StateColors::callInProgress));
}

void RoomCallBanner::mousePressEvent(QMouseEvent *event)
{
    // The card takes the press, so the release comes back to it and nothing beneath sees either.
    event->accept();
}

void RoomCallBanner::mouseReleaseEvent(QMouseEvent *event)
{
    // The card's edge around its two buttons opens the call screen as its first button does.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RoomCallBanner::tap()
{
    // The action may close pages and this banner's call with them; a copy runs.
    if (m_onTap) {
        const auto action = m_onTap;
        action();
    }
}
