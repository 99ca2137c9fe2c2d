/*
 * Stacks a bold title over a wrapped sentence, with stretches above and below.
 */
#include "ui/widgets/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &title, const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addStretch(1);
    auto *heading = new QLabel(title, this);
    // Plain text shows markup characters as they are instead of interpreting them.
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    QFont f = heading->font();
    // Relative to the label's own font: 10 points become 14.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    heading->setFont(f);
    auto *body = new QLabel(text, this);
    body->setTextFormat(Qt::PlainText);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("placeholderText"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    layout->addWidget(body);
    // Two shares below against one above set the text higher than the middle: of 300 spare pixels,
    // 100 lie above it.
    layout->addStretch(2);
}
