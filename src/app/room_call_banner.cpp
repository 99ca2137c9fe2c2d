#include "app/room_call_banner.h"

#include "base/text_forms.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "ui/accessibility.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/layer_host.h"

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

// Material icon geometry (24 x 24).
constexpr const char *groupPath =
    "M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5c-1.66 0-3 1.34-3 3s1.34 3 3 3zm-8 0c1.66 0 2.99-1.34 2.99-3S9.66 5 8 "
    "5C6.34 5 5 6.34 5 8s1.34 3 3 3zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5c0-2.33-4.67-3.5-7-3.5zm8 0c-.29 0-.62.02-.97"
    ".05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5c0-2.33-4.67-3.5-7-3.5z";
constexpr const char *phoneInTalkPath =
    "M20 15.5c-1.25 0-2.45-.2-3.57-.57-.35-.11-.74-.03-1.02.24l-2.2 2.2c-2.83-1.44-5.15-3.75-6.59-6.59l2.2-2.21c.28-.26"
    ".36-.65.25-1C8.7 6.45 8.5 5.25 8.5 4c0-.55-.45-1-1-1H4c-.55 0-1 .45-1 1 0 9.39 7.61 17 17 17 .55 0 1-.45 1-1v-3.5"
    "c0-.55-.45-1-1-1zM19 12h2c0-4.97-4.03-9-9-9v2c3.87 0 7 3.13 7 7zm-4 0h2c0-2.76-2.24-5-5-5v2c1.66 0 3 1.34 3 3z";

} // namespace

RoomCallBanner::RoomCallBanner(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("roomCallBanner"));
    setCursor(Qt::PointingHandCursor);
    // Read as one group of the call's texts and its end button.
    Accessibility::describe(this, QAccessible::Grouping, QStringLiteral("通話中"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 10, 8);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(iconSize, iconSize);
    row->addWidget(m_icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("roomCallTitle"));
    m_title->setFont(ThemePaint::pixelFont(font(), 15, QFont::DemiBold));
    m_title->setTextColor(Qt::white);
    m_subtitle = new ElidedLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("roomCallSubtitle"));
    m_subtitle->setFont(ThemePaint::pixelFont(font(), 12, QFont::Normal));
    m_subtitle->setTextColor(QColor(255, 255, 255, 210));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    m_end = new QPushButton(QStringLiteral("終了"), this);
    m_end->setObjectName(QStringLiteral("roomCallEnd"));
    m_end->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_end);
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
        m_icon->setPixmap(
            pathIconPixmap(m_conference ? groupPath : phoneInTalkPath, Qt::white, iconSize, devicePixelRatioF()));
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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        if (m_onTap) {
            const auto tap = m_onTap;
            tap();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
