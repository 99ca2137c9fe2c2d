/*
 * A tool button governed by its optional URL. With one, a click starts openGuideUrl() without
 * waiting for it; without one, the overridden visibility and size hints keep the button hidden and
 * without size.
 */
#include "ui/widgets/guide_help_button.h"

#include "base/task_util.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/widgets/open_guide_url.h"

GuideHelpButton::GuideHelpButton(std::optional<QString> url, const QString &tooltip, QWidget *parent)
    : QToolButton(parent), m_url(std::move(url))
{
    setObjectName(QStringLiteral("guideHelpButton"));
    setAutoRaise(true);
    setIcon(appIcon(AppIcon::Help, QColor::fromRgba(ThemeColors::primary), iconSize));
    setIconSize(QSize(iconSize, iconSize));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_url) {
            fireAndForget(TASK_LABEL(openGuideUrl), openGuideUrl(*m_url));
        }
    });
    if (!m_url) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Hiding explicitly matters: a child that was merely never shown would appear together
        // with its parent.
        QToolButton::setVisible(false);
    }
}

// show() and hide() pass through here too, as both call the virtual setVisible().
void GuideHelpButton::setVisible(bool visible) { QToolButton::setVisible(visible && m_url.has_value()); }

QSize GuideHelpButton::sizeHint() const { return m_url ? QToolButton::sizeHint() : QSize(0, 0); }

QSize GuideHelpButton::minimumSizeHint() const { return m_url ? QToolButton::minimumSizeHint() : QSize(0, 0); }
