#include "ui/text_limit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>

namespace TextLimit {

int graphemeCount(const QString &text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

QString truncated(const QString &text, int max)
{
    if (max <= 0) {
        return QString();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) > 0) {
        if (++count == max) {
            return text.left(position);
        }
    }
    return text;
}

void limit(QLineEdit *edit, int max)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, max](const QString &text) {
        if (graphemeCount(text) <= max) {
            return;
        }
        const int cursor = edit->cursorPosition();
        const QString cut = truncated(text, max);
        edit->setText(cut);
        edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(cut.size())));
    });
}

void limit(QPlainTextEdit *edit, int max)
{
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, max] {
        const QString text = edit->toPlainText();
        if (graphemeCount(text) <= max) {
            return;
        }
        const QString cut = truncated(text, max);
        edit->setPlainText(cut);
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
    });
}

} // namespace TextLimit
