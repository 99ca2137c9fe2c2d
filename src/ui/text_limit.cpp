#include "ui/text_limit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>

#include <algorithm>
#include <memory>
#include <utility>

namespace TextLimit {

namespace {
bool atBoundary(const QString &text, qsizetype position)
{
    if (position <= 0 || position >= text.size()) {
        return true;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// Tells the user what an edit left out, once the field has finished the edit.
void tellLeftOut(QObject *field, const Notice &notice, int max, int leftOut)
{
    if (leftOut <= 0 || !notice) {
        return;
    }
    QMetaObject::invokeMethod(
        field, [notice, text = leftOutText(max, leftOut)] { notice(text); }, Qt::QueuedConnection);
}

// A line edit's limit as its validator: the field takes the fitted text before it tells anyone
// of the change, so every textChanged carries a text within the limit.
class LimitValidator : public QValidator {
public:
    LimitValidator(QLineEdit *edit, int max, Notice notice)
        : QValidator(edit), m_max(max), m_notice(std::move(notice)), m_accepted(edit->text())
    {}

    State validate(QString &input, int &pos) const override
    {
        if (input != m_accepted && graphemeCount(input) > m_max) {
            const Fitted fitted = fitEdit(m_accepted, input, pos, m_max);
            input = fitted.text;
            pos = fitted.cursor;
            tellLeftOut(parent(), m_notice, m_max, fitted.leftOut);
        }
        m_accepted = input;
        return Acceptable;
    }

private:
    int m_max;
    Notice m_notice;
    // The text the field last took (the one an edit starts from).
    mutable QString m_accepted;
};
} // namespace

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

Fitted fitEdit(const QString &before, const QString &after, int cursor, int max)
{
    if (graphemeCount(after) <= max) {
        return Fitted{after, cursor};
    }
    // after = head + inserted + tail, before = head + removed + tail. The tail never reaches in
    // front of the cursor, which stands right after what was inserted; this settles where a run
    // of equal characters was typed into.
    const qsizetype shorter = std::min(before.size(), after.size());
    const qsizetype caret = std::clamp<qsizetype>(cursor, 0, after.size());
    const qsizetype tailMax = std::min(shorter, after.size() - caret);
    qsizetype tail = 0;
    while (tail < tailMax && before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail)) {
        ++tail;
    }
    qsizetype head = 0;
    while (head < shorter - tail && before.at(head) == after.at(head)) {
        ++head;
    }
    // Whole characters only: never half of a surrogate pair or a mark without its letter.
    while (head > 0 && !(atBoundary(before, head) && atBoundary(after, head))) {
        --head;
    }
    while (tail > 0 && !(atBoundary(before, before.size() - tail) && atBoundary(after, after.size() - tail))) {
        --tail;
    }
    const QString kept = after.left(head) + after.right(tail);
    const QString inserted = after.mid(head, after.size() - head - tail);
    QString fits = truncated(inserted, max - graphemeCount(kept));
    // A character may join its neighbour into one; cut until the whole text fits.
    while (!fits.isEmpty() && graphemeCount(after.left(head) + fits + after.right(tail)) > max) {
        fits = truncated(fits, graphemeCount(fits) - 1);
    }
    return Fitted{after.left(head) + fits + after.right(tail), static_cast<int>(head + fits.size()),
                  graphemeCount(inserted) - graphemeCount(fits)};
}

QString leftOutText(int max, int leftOut)
{
    return QStringLiteral("入力できるのは %1 文字までです。%2 文字は入りませんでした。").arg(max).arg(leftOut);
}

void limit(QLineEdit *edit, int max, Notice notice)
{
    edit->setValidator(new LimitValidator(edit, max, std::move(notice)));
}

void limit(QPlainTextEdit *edit, int max, Notice notice)
{
    struct State {
        QString accepted;
        int undoSteps = 0;
        int redoSteps = 0;
    };
    auto state = std::make_shared<State>();
    state->accepted = edit->toPlainText();
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, max, state, notice = std::move(notice)] {
        const QTextDocument *document = edit->document();
        const int undoSteps = document->availableUndoSteps();
        const int redoSteps = document->availableRedoSteps();
        const int undoBefore = std::exchange(state->undoSteps, undoSteps);
        const int redoBefore = std::exchange(state->redoSteps, redoSteps);
        const QString text = edit->toPlainText();
        if (text == state->accepted) {
            return;
        }
        if (graphemeCount(text) <= max) {
            state->accepted = text;
            return;
        }
        // The cut of an insertion is a step of its own in the undo history: an undo that brings
        // the whole insertion back goes on over the insertion itself, and a redo of the
        // insertion on over its cut, so the user never meets the text beyond the limit.
        // (Queued: the field finishes the step it is in, cursor included, before the next one.)
        if (undoSteps < undoBefore && document->isUndoAvailable()) {
            QMetaObject::invokeMethod(edit, &QPlainTextEdit::undo, Qt::QueuedConnection);
            return;
        }
        if (redoSteps < redoBefore && document->isRedoAvailable()) {
            QMetaObject::invokeMethod(edit, &QPlainTextEdit::redo, Qt::QueuedConnection);
            return;
        }
        QTextCursor cursor = edit->textCursor();
        const Fitted fitted = fitEdit(state->accepted, text, cursor.position(), max);
        state->accepted = fitted.text;
        // Only what does not fit is taken out again.
        const qsizetype excess = text.size() - fitted.text.size();
        if (excess == 0) {
            return;
        }
        cursor.setPosition(fitted.cursor);
        cursor.setPosition(static_cast<int>(fitted.cursor + excess), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        edit->setTextCursor(cursor);
        tellLeftOut(edit, notice, max, fitted.leftOut);
    });
}

} // namespace TextLimit
