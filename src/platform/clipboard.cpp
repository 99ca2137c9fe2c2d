/*
 * Reads and writes text on the application's clipboard; without a clipboard object, writes do
 * nothing and reads give an empty string.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Clipboard {

void setText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

void setSecretText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return;
    }
    auto *data = new QMimeData;
    data->setText(text);
#ifdef Q_OS_WIN
    // The formats Windows reads to keep an entry out of its history, cloud sync and monitors.
    const QByteArray no(4, '\0');
    data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""), no);
    data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\""), no);
    data->setData(
        QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
        QByteArray(1, '\0'));
#endif
    // The clipboard takes ownership of data here, so it is neither deleted nor touched afterwards.
    // The text and its markers go in with one call, so the text is never on the clipboard without
    // them.
    clipboard->setMimeData(data);
}

QString text()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace Clipboard
