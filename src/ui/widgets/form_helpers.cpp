#include "ui/widgets/form_helpers.h"

#include "ui/text_limit.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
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

// One grapheme counter for the whole ui kit.
int graphemeCount(const QString &text) { return TextLimit::graphemeCount(text); }

QString truncatedToGraphemes(const QString &text, int limit) { return TextLimit::truncated(text, limit); }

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
