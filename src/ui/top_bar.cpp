/*
 * Lays out a page's title bar by hand and keeps its back button in step with the Navigator around
 * it. Showing the bar, reparenting it, setAutomaticBack and the navigator's stackChanged signal
 * all lead to updateBack, which sets the button's icon and visibility and then calls
 * layoutChildren. Changes to the title, actions, trailing mark, size or font go to layoutChildren
 * directly. There the buttons take their space first, and the title is fitted into what remains.
 */
#include "ui/top_bar.h"

#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"

#include <QEvent>
#include <QToolButton>

#include <algorithm>

namespace {
constexpr int edgePadding = 4;
constexpr int buttonSize = 40;
constexpr int titleGap = 12;

QToolButton *makeIconButton(QWidget *parent, const QIcon &icon, const QString &text)
{
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(buttonSize, buttonSize);
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}
} // namespace

TopBar::TopBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    // Qt paints a style sheet background on a QWidget subclass only with WA_StyledBackground set.
    setObjectName(QStringLiteral("topBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_titleLabel = new PlainLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("topBarTitle"));
    m_titleLabel->setAlignment(Qt::AlignCenter);

    m_back = makeIconButton(this, appIcon(AppIcon::ArrowBack, QColor::fromRgba(ThemeColors::primary)),
                            QStringLiteral("戻る"));
    // An explicit hide keeps the button from appearing along with the bar; updateBack decides
    // about it on the first show.
    m_back->hide();
    connect(m_back, &QToolButton::clicked, this, [this] { triggerBack(); });

    // Comes last because setTitle runs layoutChildren, which uses both m_titleLabel and m_back.
    setTitle(title);
}

void TopBar::setTitle(const QString &title)
{
    // m_title keeps the whole text, since layoutChildren may put a shortened one into the label
    // and has to cut afresh from the full title at each new width.
    m_title = title;
    setPlainToolTip(m_titleLabel, title);
    m_titleLabel->setAccessibleName(title);
    layoutChildren();
}

void TopBar::setAutomaticBack(bool automatic)
{
    m_automaticBack = automatic;
    updateBack();
}

// Acts only while this bar's page is the top one, so a bar on a covered page cannot pop the page
// above it. Without a navigator or a page it returns false.
bool TopBar::triggerBack()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return false;
    }
    QWidget *page = navigator->pageOf(this);
    if (!page || navigator->topPage() != page) {
        return false;
    }
    return navigator->back();
}

QToolButton *TopBar::addAction(const QIcon &icon, const QString &toolTip)
{
    auto *button = makeIconButton(this, icon, toolTip);
    addActionWidget(button);
    return button;
}

void TopBar::addActionWidget(QWidget *widget)
{
    if (!widget) {
        return;
    }
    widget->setParent(this);
    // setParent leaves a widget hidden, and layoutChildren skips hidden actions, so the show must
    // come before the layout.
    widget->show();
    m_actions << widget;
    layoutChildren();
}

void TopBar::setTitleTrailing(QWidget *widget)
{
    // The bar owns its mark, so the previous one is deleted here; null just clears it. A new mark
    // stays hidden, and takes no room, until setTitleTrailingVisible(true).
    delete m_trailing;
    m_trailing = widget;
    if (widget) {
        widget->setParent(this);
        widget->hide();
    }
    layoutChildren();
}

void TopBar::setTitleTrailingVisible(bool visible)
{
    if (m_trailing) {
        m_trailing->setVisible(visible);
        layoutChildren();
    }
}

QSize TopBar::sizeHint() const { return QSize(320, ThemeMetrics::appBarHeight); }

QSize TopBar::minimumSizeHint() const { return QSize(buttonSize * 2, ThemeMetrics::appBarHeight); }

// Follows the bar to whichever navigator now holds it. The early return matters because updateBack
// calls this every time: without it each call would add another stackChanged connection.
void TopBar::watchNavigator()
{
    Navigator *navigator = Navigator::of(this);
    if (navigator == m_navigator) {
        return;
    }
    if (m_navigator) {
        disconnect(m_navigator, nullptr, this, nullptr);
    }
    m_navigator = navigator;
    if (navigator) {
        connect(navigator, &Navigator::stackChanged, this, &TopBar::updateBack);
    }
}

void TopBar::updateBack()
{
    watchNavigator();
    bool visible = false;
    bool close = false;
    if (m_automaticBack && m_navigator) {
        QWidget *page = m_navigator->pageOf(this);
        const int index = m_navigator->indexOf(page);
        // The page at index 0 has nothing beneath it to go back to, so it gets no button.
        visible = index > 0 && !m_navigator->refusesPop(page);
        close = m_navigator->isFullScreenDialog(page);
    }
    // The icon is rebuilt only when the kind of button flips; m_closeIcon starts false, matching
    // the arrow set in the constructor.
    if (close != m_closeIcon) {
        m_closeIcon = close;
        const QString text = close ? QStringLiteral("閉じる") : QStringLiteral("戻る");
        m_back->setIcon(appIcon(close ? AppIcon::Close : AppIcon::ArrowBack, QColor::fromRgba(ThemeColors::primary)));
        m_back->setToolTip(text);
        m_back->setAccessibleName(text);
    }
    m_back->setVisible(visible);
    layoutChildren();
}

void TopBar::layoutChildren()
{
    const int h = height() > 0 ? height() : ThemeMetrics::appBarHeight;
    const int y = (h - buttonSize) / 2;
    // isHidden rather than isVisible: children of a bar not yet on screen are not visible, but
    // must still be counted.
    const int leftWidth = m_back->isHidden() ? 0 : buttonSize + edgePadding;
    if (!m_back->isHidden()) {
        m_back->move(edgePadding, y);
    }
    int x = width() - edgePadding;
    // Placed from the right edge in reverse, so the actions read left to right in the order they
    // were added.
    for (auto it = m_actions.crbegin(); it != m_actions.crend(); ++it) {
        QWidget *action = *it;
        if (action->isHidden()) {
            continue;
        }
        const QSize size = action->sizeHint().expandedTo(action->minimumSize()).boundedTo(action->maximumSize());
        x -= size.width();
        action->setGeometry(x, (h - size.height()) / 2, size.width(), size.height());
        x -= 4;
    }
    // Each action counts with its 4 px gap: one 40 px button gives 44, none gives 0.
    const int rightWidth = width() - edgePadding - x;
    // The title, and the trailing mark after it, stay centred on the bar while the buttons leave
    // room for that; beside many actions they move as close to the centre as the buttons allow and
    // the title is cut with an ellipsis, so that the name is always seen.
    const int regionLeft = leftWidth + titleGap;
    const int regionRight = width() - rightWidth - titleGap;
    const int region = std::max(0, regionRight - regionLeft);
    const bool withMark = m_trailing && !m_trailing->isHidden();
    const QSize mark = withMark ? m_trailing->sizeHint() : QSize();
    const int extra = withMark ? mark.width() + 6 : 0;
    const QFontMetrics metrics = m_titleLabel->fontMetrics();
    const int room = std::max(0, region - extra);
    const QString shown = metrics.elidedText(m_title, Qt::ElideRight, room);
    const int textWidth = std::min(room, metrics.horizontalAdvance(shown) + 2);
    const int total = textWidth + extra;
    // In a 320 px bar with a back button and two 40 px actions the region is 56 to 220. A 150 px
    // title would be centred at 85 but is moved to 70 to end at 220. The inner max keeps the upper
    // bound from falling below the lower, which std::clamp requires.
    const int left = std::clamp((width() - total) / 2, regionLeft, std::max(regionLeft, regionRight - total));
    m_titleLabel->setGeometry(left, 0, textWidth, h);
    m_titleLabel->setText(shown);
    if (withMark) {
        m_trailing->setGeometry(left + textWidth + 6, (h - mark.height()) / 2, mark.width(), mark.height());
    }
}

void TopBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TopBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateBack();
}

void TopBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        // The new parent may belong to another navigator, or to none.
        updateBack();
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The ellipsis was placed with the old font metrics, so the title is cut again.
        layoutChildren();
    }
}
