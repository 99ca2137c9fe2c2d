/*
 * Stacks the version line, an optional update badge and the web host link, all centred, from what
 * the logic reports at construction. The badge takes one of two shapes: a plain widget when the
 * app is up to date, or a button when an update is available. Clicks on the button and on the link
 * go straight to the logic.
 */
#include "auth/ui/account_footer.h"

#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/brand/brand.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AccountPageKit;

AccountFooter::AccountFooter(FernioAccountLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    QWidget *footer = this;
    footer->setObjectName(QStringLiteral("accountFooter"));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 8, 0, 4);
    layout->setSpacing(4);
    const QString title = m_logic->footerTitle();
    // An empty title leaves out the badge along with the version, because the badge is built
    // inside this branch; the web host link below is added either way.
    if (!title.isEmpty()) {
        PlainLabel *version = label(title, TextStyle::Small, TextTone::Default, footer);
        version->setObjectName(QStringLiteral("accountVersion"));
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(version, 0, Qt::AlignHCenter);
        const AppVersionStatus status = m_logic->versionStatus();
        // This badge is a bare widget and not a button, as there is nothing to open. A level other
        // than the two tested here gets no badge.
        if (status.level == AppUpdateLevel::upToDate) {
            auto *badge = new QWidget(footer);
            badge->setObjectName(QStringLiteral("accountVersionBadge"));
            auto *row = new QHBoxLayout(badge);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            row->addWidget(makeIconLabel(AppIcon::CheckCircle, green, 14, badge));
            PlainLabel *text = label(QStringLiteral("最新"), TextStyle::CaptionStrong, TextTone::Success, badge);
            text->setObjectName(QStringLiteral("accountVersionBadgeText"));
            row->addWidget(text);
            layout->addWidget(badge, 0, Qt::AlignHCenter);
        } else if (status.level == AppUpdateLevel::updateAvailable) {
            QPushButton *badge = rowButton(footer, QStringLiteral("accountVersionBadge"));
            auto *row = new QHBoxLayout(badge);
            row->setContentsMargins(8, 4, 8, 4);
            row->setSpacing(4);
            // The casts give the braced list one element type; a QLabel pointer next to a
            // PlainLabel pointer would not compile here. The list order is the order on screen.
            for (QWidget *w : {static_cast<QWidget *>(makeIconLabel(AppIcon::Update, primary(), 14, badge)),
                               static_cast<QWidget *>(label(QStringLiteral("更新があります"), TextStyle::CaptionStrong,
                                                            TextTone::Primary, badge)),
                               static_cast<QWidget *>(makeIconLabel(AppIcon::ArrowForward, primary(), 14, badge))}) {
                passClicks(w);
                row->addWidget(w);
            }
            // An update may be known without an address to open. The badge then still shows but is
            // disabled, and the hand cursor set by rowButton is put back to the arrow.
            const bool tappable = status.updateUrl().has_value();
            badge->setEnabled(tappable);
            if (!tappable) {
                badge->setCursor(Qt::ArrowCursor);
            }
            connect(badge, &QPushButton::clicked, this, [this] { m_logic->openVersionUpdate(); });
            layout->addWidget(badge, 0, Qt::AlignHCenter);
        }
    }
    QPushButton *host = makeButton(Brand::webHost(), ButtonKind::Link, footer);
    host->setObjectName(QStringLiteral("accountWebHost"));
    connect(host, &QPushButton::clicked, this, [this] { m_logic->openHub(); });
    layout->addWidget(host, 0, Qt::AlignHCenter);
}
