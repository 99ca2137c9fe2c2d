/*
 * Shows a centred column that tells the user to update, and opens the update URL when its button
 * is pressed. The status is taken at construction and decides there which parts exist: the latest
 * version line needs a non-empty text, and the button a URL accepted by updateUrl(). Opening can
 * fail without closing the page; the failure is logged and the button stays usable.
 */
#include "update/ui/force_update_screen.h"

#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "platform/url_launcher.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int iconSize = 96;
constexpr int contentWidth = 420;
} // namespace

ForceUpdateScreen::ForceUpdateScreen(AppVersionStatus status, QWidget *parent)
    : QWidget(parent), m_status(std::move(status))
{
    setObjectName(QStringLiteral("forceUpdateScreen"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // This stretch and the equal one after the column share the spare height, which centres the
    // column vertically.
    outer->addStretch(1);

    auto *column = new QWidget(this);
    // Caps the line length on wide windows; a narrower window can still shrink the column, and its
    // labels wrap.
    column->setMaximumWidth(contentWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *icon = new QLabel(column);
    icon->setObjectName(QStringLiteral("forceUpdateIcon"));
    // The pixmap is drawn once, for the device pixel ratio the widget has at construction.
    icon->setPixmap(
        appIconPixmap(AppIcon::SystemUpdate, QColor::fromRgba(ThemeColors::primary), iconSize, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    m_title = new PlainLabel(QStringLiteral("アップデートが必要です"), TextStyle::TitleLarge,
                             PlainLabel::Wrap::WordWrap, column);
    m_title->setObjectName(QStringLiteral("forceUpdateTitle"));
    // font() gives no way to change the label's font in place, so a copy is made bold and set
    // back; the size and family of the title style stay as they were.
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);

    m_message = new PlainLabel(message(), TextStyle::BodyLarge, PlainLabel::Wrap::WordWrap, column);
    m_message->setObjectName(QStringLiteral("forceUpdateMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_message);

    if (m_status.latestVersion && !m_status.latestVersion->isEmpty()) {
        // The version text comes from the hub: plain text only.
        m_latest = new PlainLabel(QStringLiteral("最新バージョン: ") + *m_status.latestVersion, TextStyle::BodyMedium,
                                  PlainLabel::Wrap::WordWrap, column);
        m_latest->setObjectName(QStringLiteral("forceUpdateLatest"));
        m_latest->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_latest);
    }

    // Uses the same updateUrl() that openUpdate() calls, so a button is never shown for a URL that
    // the click would then refuse.
    if (m_status.updateUrl()) {
        m_updateButton = makeButton(QStringLiteral("更新する"), ButtonKind::Filled, column);
        m_updateButton->setObjectName(QStringLiteral("forceUpdateButton"));
        m_updateButton->setIcon(appIcon(AppIcon::OpenInNew, QColor::fromRgba(ThemeColors::onPrimary), 20));
        m_updateButton->setIconSize(QSize(20, 20));
        connect(m_updateButton, &QPushButton::clicked, this, &ForceUpdateScreen::openUpdate);
        layout->addSpacing(8);
        layout->addWidget(m_updateButton);
    }

    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
}

// Built from the variant's display name alone; nothing from the hub enters this text.
QString ForceUpdateScreen::message()
{
    return AppVariant::displayName()
           + QStringLiteral(" を最新バージョンに更新してください。お使いのバージョンではご利用いただけません。");
}

void ForceUpdateScreen::openUpdate()
{
    const auto url = m_status.updateUrl();
    // The button exists only with a URL, but this slot does not rely on that and does nothing
    // without one.
    if (!url) {
        return;
    }
    const QString text = url->toString();
    try {
        // A launcher that answers false and one that throws are logged with different texts, so
        // the log tells them apart. Catching here also keeps the exception from passing through
        // Qt's signal delivery, which does not support it.
        if (!UrlLauncher::open(*url)) {
            DebugLogger::instance().log(QStringLiteral("ForceUpdateScreen: 更新 URL を開けなかった url=") + text);
        }
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("ForceUpdateScreen: 更新 URL の起動に失敗 url=") + text,
                                    std::current_exception());
    }
}

void ForceUpdateScreen::paintEvent(QPaintEvent *)
{
    // A plain child widget does not fill its own background by default, so without this fill
    // whatever lies beneath the page could show through.
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}
