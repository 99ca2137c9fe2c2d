/*
 * Paints a pill-shaped button that is a 40 px circle without a count and widens to fit the number
 * with one. setCount drives it all: it stores the number, renews the accessible name and tooltip,
 * and resizes the button, and the paint follows from the stored count. sizeHint and paintEvent
 * work out the same text width separately, so their font and spacing must agree.
 */
#include "chat/widgets/jump_to_latest_button.h"

#include "core/theme/app_theme.h"
#include "ui/app_icons.h"

#include <QPainter>

namespace {
constexpr int pillHeight = 40;
}

JumpToLatestButton::JumpToLatestButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("jumpToLatestButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setCount(0);
}

QString JumpToLatestButton::labelFor(int count)
{
    if (count > 0) {
        return QStringLiteral("新着 ") + QString::number(count) + QStringLiteral(" 件。最新のメッセージへ移動");
    }
    return QStringLiteral("最新のメッセージへ移動");
}

void JumpToLatestButton::setCount(int count)
{
    m_count = count;
    setAccessibleName(labelFor(count));
    setToolTip(labelFor(count));
    updateGeometry();
    // The button sets its own size, so it fits the new number even where no layout manages it.
    resize(sizeHint());
    update();
}

QSize JumpToLatestButton::sizeHint() const
{
    if (m_count <= 0) {
        return QSize(pillHeight, pillHeight);
    }
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(true);
    const int text = QFontMetrics(f).horizontalAdvance(QString::number(m_count));
    // Left margin, number, gap, arrow, right margin: a number 16 px wide gives 16 + 16 + 6 + 20 +
    // 12 = 70.
    return QSize(16 + text + 6 + 20 + 12, pillHeight);
}

void JumpToLatestButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool accent = m_count > 0;
    const QColor background = accent ? QColor::fromRgba(ThemeColors::primary) : QColor(Qt::white);
    const QColor foreground = accent ? QColor(Qt::white) : QColor::fromRgba(ThemeColors::primary);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(background);
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // Centred without a count: (40 - 20) / 2 = 10. With one, the arrow follows the number.
    int x = (width() - 20) / 2;
    if (accent) {
        QFont f = font();
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(foreground);
        const QString number = QString::number(m_count);
        const int w = QFontMetrics(f).horizontalAdvance(number);
        p.drawText(QRect(16, 0, w, height()), Qt::AlignVCenter, number);
        x = 16 + w + 6;
    }
    p.drawPixmap(QRect(x, (height() - 20) / 2, 20, 20),
                 appIconPixmap(AppIcon::ArrowDown, foreground, 20, devicePixelRatioF()));
    if (hasFocus()) {
        p.setPen(QPen(foreground, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(pill.adjusted(3, 3, -3, -3), pill.height() / 2 - 3, pill.height() / 2 - 3);
    }
}
