#include "ui/app_style.h"

#include "core/theme/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

void applyAppStyle(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    const AppTheme &theme = appTheme();
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
}

void repolish(QWidget *widget)
{
    if (!widget) {
        return;
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setButtonKind(QAbstractButton *button, ButtonKind kind)
{
    if (!button) {
        return;
    }
    const char *value = nullptr;
    switch (kind) {
    case ButtonKind::Filled:
        value = "filled";
        break;
    case ButtonKind::Text:
        value = "text";
        break;
    case ButtonKind::Outlined:
        value = "outlined";
        break;
    case ButtonKind::SheetOption:
        value = "sheetOption";
        break;
    }
    button->setProperty("kind", QString::fromLatin1(value));
    repolish(button);
}

void setDestructive(QAbstractButton *button, bool destructive)
{
    if (!button) {
        return;
    }
    button->setProperty("destructive", destructive ? QStringLiteral("true") : QStringLiteral("false"));
    repolish(button);
}

void setTextStyle(QWidget *label, TextStyle style)
{
    if (!label) {
        return;
    }
    QString value;
    switch (style) {
    case TextStyle::Default:
        break;
    case TextStyle::TitleLarge:
        value = QStringLiteral("titleLarge");
        break;
    case TextStyle::BodyLarge:
        value = QStringLiteral("bodyLarge");
        break;
    case TextStyle::BodyMedium:
        value = QStringLiteral("bodyMedium");
        break;
    }
    label->setProperty("textStyle", value);
    repolish(label);
}

QPushButton *makeButton(const QString &text, ButtonKind kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    if (kind != ButtonKind::Filled) {
        setButtonKind(button, kind);
    }
    return button;
}
