/*
 * Builds the device-sync card and the sync button, and switches both between an idle and a busy
 * look. State comes in from the caller through one method on either class, showState and setBusy;
 * neither starts a sync or reacts to its own control here. Busy disables the control and puts a
 * progress ring in place of its icon, so the caller has to call again with busy false to give the
 * control back.
 */
#include "phone/settings/sip_sync_section.h"

#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"
#include "ui/widgets/button_spinner.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/setting_help_icon.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
using ThemePaint::primary;
QColor grey() { return QColor::fromRgba(FormColors::grey); }
} // namespace

SipSyncSection::SipSyncSection(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("syncSection"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    m_leading = new QWidget(this);
    m_leading->setFixedSize(24, 24);
    // The layout attaches itself to m_leading through its parent argument, so no pointer is kept;
    // showState reaches it again through layout().
    new QHBoxLayout(m_leading);
    m_leading->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    auto *title = new PlainLabel(QStringLiteral("デバイス間で設定を同期する"), this);
    setPhoneText(title, "rowTitle");
    titleRow->addWidget(title);
    titleRow->addWidget(
        new SettingHelpIcon(QStringLiteral("自分で追加した SIP アカウント設定を、他の端末（PC／スマホ）と同期します。"),
                            Brand::guideUrl(QStringLiteral("/guide/sip-sync#personal")), 18, this));
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    m_subtitle = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, this);
    m_subtitle->setObjectName(QStringLiteral("syncSubtitle"));
    setPhoneText(m_subtitle, "subtitle");
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("deviceSyncSwitch"));
    m_switch->setAccessibleName(QStringLiteral("デバイス間で設定を同期する"));
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void SipSyncSection::showState(bool enabled, bool busy, const QString &subtitle)
{
    m_switch->setChecked(enabled);
    m_switch->setEnabled(!busy);
    m_subtitle->setText(subtitle);
    // The leading box holds at most one widget. The old one is found as the direct child, whatever
    // its type, and deleted at once, which also takes it out of the layout. On the first call
    // nothing is found, and deleting null does nothing.
    delete m_leading->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QWidget *leading = busy ? static_cast<QWidget *>(new ProgressRing(24, primary(), m_leading))
                            : static_cast<QWidget *>(phoneIconLabel(AppIcon::CloudSync, grey(), 24, m_leading));
    m_leading->layout()->addWidget(leading);
}

SyncNowButton::SyncNowButton(QWidget *parent) : QPushButton(QStringLiteral("今すぐ同期"), parent)
{
    setObjectName(QStringLiteral("syncNowButton"));
    setButtonKind(this, ButtonKind::Outlined);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    setIconSize(QSize(18, 18));
}

void SyncNowButton::setBusy(bool busy)
{
    setEnabled(!busy);
    setIcon(busy ? QIcon() : appIcon(AppIcon::Sync, primary(), 18));
    if (busy) {
        // The search keeps a second busy call in a row from stacking another ring. show() is
        // needed because a child widget created after its parent became visible stays hidden until
        // it is shown.
        if (!findChild<ProgressRing *>()) {
            (new ButtonSpinner(this, 16, primary(), ButtonSpinner::Place::Leading, 16))->show();
        }
    } else {
        delete findChild<ProgressRing *>();
    }
}
