#pragma once

// The text a widget's tooltip shows, for the tests of every screen that puts outside text in a
// tooltip: the tooltip is opened as a hover opens it and read as the label Qt shows it in reads
// it (as rich text when Qt::mightBeRichText takes it for markup, else as it is).

#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

inline QString shownToolTip(QWidget *widget)
{
    const QPoint inside(1, 1);
    QHelpEvent event(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
    QCoreApplication::sendEvent(widget, &event);
    QLabel *tip = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) {
            tip = qobject_cast<QLabel *>(w);
        }
    }
    if (!tip) {
        return QString();
    }
    const QString text = tip->text();
    QString shown = text;
    if (tip->textFormat() == Qt::RichText || (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        shown = document.toPlainText();
    }
    QToolTip::hideText();
    return shown;
}
