#include "ui/widgets/form_helpers.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QTextCursor>

QProgressBar *makeBusyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busyBar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(72, 6);
    bar->hide();
    return bar;
}

int graphemeCount(const QString &text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
    }
    return count;
}

QString truncatedToGraphemes(const QString &text, int limit)
{
    if (text.size() <= limit) {
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == limit) {
            return text.left(finder.position());
        }
    }
    return text;
}

void limitPlainText(QPlainTextEdit *edit, int limit)
{
    const QString text = edit->toPlainText();
    const QString cut = truncatedToGraphemes(text, limit);
    if (cut.size() == text.size()) {
        return;
    }
    QSignalBlocker block(edit);
    edit->setPlainText(cut);
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}
