/*
 * Builds pages whose content is held in the vertical middle by stretches above and below it.
 */
#include "ui/widgets/list_pages.h"

#include "core/theme/theme_paint.h"
#include "ui/widgets/progress_ring.h"

#include <QVBoxLayout>

QWidget *makeLoadingPage(QWidget *parent, int ringSize)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new ProgressRing(ringSize, ThemePaint::primary(), page), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QWidget *makeEmptyPage(QWidget *parent, QWidget *icon, QWidget *text, std::optional<QMargins> margins, int belowStretch)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    // No value differs from zero margins: it leaves the layout's defaults.
    if (margins) {
        layout->setContentsMargins(*margins);
    }
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(text);
    // With belowStretch 2 and 300 spare pixels, 100 go above the icon and 200 below the text.
    layout->addStretch(belowStretch);
    return page;
}
