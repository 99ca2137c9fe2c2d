#include "chat/plain_tool_tip.h"

#include <QTextDocument>
#include <QWidget>

QString plainToolTip(const QString &text)
{
    // Markup of its own, with the text escaped in it, so the tool tip never takes the text for
    // markup.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainToolTip(text));
    widget->setAccessibleDescription(text);
}
