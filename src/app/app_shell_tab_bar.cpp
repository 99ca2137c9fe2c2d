/*
 * Builds a row of checkable tool buttons with an avatar button at the far end, and redraws the
 * segments from two values, the selected index and the unread count. The setters store a new value
 * and call updateSegments, which renders icons, badge, names and checks, then moves the highlight.
 * A click only calls the owner's callback; the selection changes when setSelectedIndex is called.
 * The highlight takes its rectangle from the selected button's geometry, so eventFilter reports
 * layout changes back to it.
 */
#include "app/app_shell_tab_bar.h"

#include "app/app_shell_controller.h"
#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/widgets/account_avatar_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>
#include <map>

namespace {

// The index is a fixed key, not a position: without the phone segment the list holds 0 and 2, and
// chat is still 2.
struct SegmentSpec {
    int index;
    QString label;
    AppIcon icon;
};

} // namespace

// The segments with a highlight that slides to the selected one.
class AppShellTabBar::Segments : public QWidget {
public:
    explicit Segments(QWidget *parent) : QWidget(parent)
    {
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(4, 4, 4, 4);
        m_layout->setSpacing(2);
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(180);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_highlight = v.toRectF();
            update();
        });
    }

    void add(QToolButton *button, int index)
    {
        m_layout->addWidget(button);
        m_buttons[index] = button;
    }

    QToolButton *button(int index) const
    {
        auto it = m_buttons.find(index);
        return it == m_buttons.end() ? nullptr : it->second;
    }

    // Reads the target from the button's current geometry, so it has to run again whenever the
    // layout moves that button. An index without a button leaves the highlight where it is.
    void moveHighlightTo(int index, bool animate)
    {
        QToolButton *b = button(index);
        if (!b) {
            return;
        }
        const QRectF target = QRectF(b->geometry());
        // A null highlight has no place to slide from, so the first placement jumps even when
        // animate is true. Stopping the animation keeps a running slide from overwriting the new
        // rectangle.
        if (!animate || m_highlight.isNull()) {
            m_animation->stop();
            m_highlight = target;
            update();
            return;
        }
        m_animation->stop();
        // Starts from the rectangle shown now, so a selection made in mid-slide carries on from
        // there.
        m_animation->setStartValue(m_highlight);
        m_animation->setEndValue(target);
        m_animation->start();
    }

    void setSelected(int index) { m_selected = index; }

protected:
    void resizeEvent(QResizeEvent *) override { moveHighlightTo(m_selected, false); }
    void showEvent(QShowEvent *) override { moveHighlightTo(m_selected, false); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        if (m_highlight.isNull()) {
            return;
        }
        QColor shadow = QColor::fromRgba(ThemeColors::primary);
        // Three layers make a soft shadow, the largest and faintest first: i = 3 has alpha 10 and
        // reaches 3 px down, i = 1 has alpha 30 and reaches 1 px.
        for (int i = 3; i >= 1; --i) {
            shadow.setAlpha(10 * (4 - i));
            p.setBrush(shadow);
            p.drawRoundedRect(m_highlight.adjusted(-i * 0.5, -i * 0.2, i * 0.5, i), m_highlight.height() / 2.0,
                              m_highlight.height() / 2.0);
        }
        p.setBrush(Qt::white);
        p.drawRoundedRect(m_highlight, m_highlight.height() / 2.0, m_highlight.height() / 2.0);
    }

private:
    QHBoxLayout *m_layout;
    std::map<int, QToolButton *> m_buttons;
    QVariantAnimation *m_animation;
    QRectF m_highlight;
    // -1 matches no button, so until a selection is set the highlight stays null and only the
    // track is painted.
    int m_selected = -1;
};

AppShellTabBar::AppShellTabBar(bool showPhoneSegment, std::function<void(int)> onSelect,
                               std::function<void()> onAccount, QWidget *parent)
    : QWidget(parent), m_showPhone(showPhoneSegment), m_onSelect(std::move(onSelect)), m_onAccount(std::move(onAccount))
{
    setObjectName(QStringLiteral("appShellTabBar"));
    // The bar at the top of the shell: app messages appear below it.
    setProperty("appBar", true);
    auto *row = new QHBoxLayout(this);
    // Narrow margins: the whole bar fits the narrowest window (WindowSettings::minimumSize).
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_segments = new Segments(this);
    QList<SegmentSpec> segments{{0, QStringLiteral("連絡帳"), AppIcon::ContactsBook}};
    if (m_showPhone) {
        segments.append({1, QStringLiteral("電話"), AppIcon::DialpadDots});
    }
    segments.append({2, QStringLiteral("チャット"), AppIcon::ChatBubble});
    for (const auto &segment : segments) {
        auto *b = new QToolButton(m_segments);
        b->setText(segment.label);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(20, 20));
        b->setProperty("tabIcon", static_cast<int>(segment.icon));
        b->setProperty("tabIndex", segment.index);
        b->setProperty("tabSegment", QStringLiteral("true"));
        b->installEventFilter(this);
        // A page tab: every way of pressing it (a click, Space, assistive technology's "Press")
        // comes through clicked() and shows its page.
        Accessibility::describe(b, QAccessible::PageTab, segment.label);
        const int index = segment.index;
        connect(b, &QToolButton::clicked, this, [this, index] {
            if (m_onSelect) {
                m_onSelect(index);
            }
            // The page shown decides which segment is checked (a click on the selected one
            // would otherwise uncheck it; one the shell did not switch to stays unchecked).
            updateChecks();
        });
        m_segments->add(b, segment.index);
    }
    Accessibility::describe(m_segments, QAccessible::PageTabList, QString());
    row->addWidget(m_segments, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_avatarSlot = new QWidget(this);
    auto *slotLayout = new QHBoxLayout(m_avatarSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_avatarSlot, 0, Qt::AlignVCenter);
    rebuildAvatar();
    // Comes after the buttons are added, because updateSegments looks them up. m_selected is still
    // -1 here, so the highlight is placed without a slide.
    setSelectedIndex(0);
}

QToolButton *AppShellTabBar::segmentButton(int index) const { return m_segments->button(index); }

void AppShellTabBar::setSelectedIndex(int index)
{
    const bool first = m_selected < 0;
    if (index == m_selected) {
        return;
    }
    m_selected = index;
    updateSegments(!first);
}

void AppShellTabBar::setUnreadCount(int count)
{
    if (count == m_unread) {
        return;
    }
    m_unread = count;
    updateSegments(false);
}

QString AppShellTabBar::badgeText() const { return AppShellController::badgeText(m_unread); }

void AppShellTabBar::setAvatarUrl(const std::optional<QString> &url)
{
    if (url == m_avatarUrl && m_avatar) {
        return;
    }
    m_avatarUrl = url;
    rebuildAvatar();
}

void AppShellTabBar::rebuildAvatar()
{
    // Deleting the old button also takes it out of the slot's layout; on the first call the
    // pointer is null and delete does nothing.
    delete m_avatar;
    m_avatar = new AccountAvatarButton(
        m_avatarUrl,
        [this] {
            if (m_onAccount) {
                m_onAccount();
            }
        },
        m_avatarSlot);
    m_avatarSlot->layout()->addWidget(m_avatar);
}

void AppShellTabBar::updateSegments(bool animate)
{
    const qreal ratio = devicePixelRatioF();
    for (int index : {0, 1, 2}) {
        QToolButton *b = m_segments->button(index);
        if (!b) {
            continue;
        }
        const bool selected = index == m_selected;
        const QColor color =
            selected ? QColor::fromRgba(ThemeColors::primary) : QColor::fromRgba(ThemeColors::softText);
        QPixmap icon = appIconPixmap(static_cast<AppIcon>(b->property("tabIcon").toInt()), color, 20, ratio);
        const QString badge = index == 2 ? AppShellController::badgeText(m_unread) : QString();
        if (!badge.isEmpty()) {
            // A red pill at the top right of the icon.
            QFont f = font();
            f.setPixelSize(9);
            f.setBold(true);
            const int textWidth = QFontMetrics(f).horizontalAdvance(badge);
            // The pill sits at the icon's top right, beside it rather than over it.
            const QRectF pill(17, 0, std::max(14, textWidth + 8), 13);
            // The pill is at least 14 wide, otherwise the text plus 8: a 5 px text gives 14, so
            // the pill ends at 31 and the icon is 32 x 20; a 12 px text gives 20, and so 38 x 20.
            const QSize size(static_cast<int>(std::ceil(pill.right())) + 1, 20);
            // Sized in device pixels and then told its ratio, so the painter below works in
            // logical units: at ratio 2 a 32 x 20 icon has 64 x 40 pixels.
            QPixmap withBadge(size * ratio);
            withBadge.setDevicePixelRatio(ratio);
            withBadge.fill(Qt::transparent);
            QPainter p(&withBadge);
            p.setRenderHint(QPainter::Antialiasing);
            p.drawPixmap(QPointF(0, 0), icon);
            p.setFont(f);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(StateColors::unreadBadge));
            p.drawRoundedRect(pill, 6.5, 6.5);
            p.setPen(QColor::fromRgba(StateColors::unreadBadgeText));
            p.drawText(pill, Qt::AlignCenter, badge);
            p.end();
            icon = withBadge;
            b->setIconSize(size);
        } else {
            // Takes back the wider size once the badge is gone.
            b->setIconSize(QSize(20, 20));
        }
        b->setIcon(QIcon(icon));
        b->setProperty("selected", selected ? QStringLiteral("true") : QStringLiteral("false"));
        // A style sheet rule on a property is not evaluated again when the property changes, so
        // the button is polished anew after the value is set.
        repolish(b);
        b->setAccessibleName(Accessibility::withCount(b->text(), index == 2 ? m_unread : 0));
    }
    updateChecks();
    // Stored before the move, so a later resize or show of the segments goes to this button too. A
    // hidden bar gets no slide.
    m_segments->setSelected(m_selected);
    m_segments->moveHighlightTo(m_selected, animate && isVisible());
}

void AppShellTabBar::updateChecks()
{
    for (int index : {0, 1, 2}) {
        if (QToolButton *b = m_segments->button(index)) {
            // setChecked does not emit clicked, so this cannot call m_onSelect again.
            b->setChecked(index == m_selected);
        }
    }
}

bool AppShellTabBar::eventFilter(QObject *watched, QEvent *event)
{
    // Any segment's change counts, since one that grows with its badge can shift its neighbours. A
    // running slide ends here, at the selected button's current place.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        m_segments->moveHighlightTo(m_selected, false);
    }
    return QWidget::eventFilter(watched, event);
}
