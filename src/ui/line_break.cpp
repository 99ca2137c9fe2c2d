#include "ui/line_break.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace LineBreak {
namespace {
// Characters that never open a line: small kana, the long vowel and iteration marks, closing
// brackets and punctuation.
const QString &noStart()
{
    static const QString chars =
        QStringLiteral("ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿー"
                       "ゝゞヽヾ々〻、。，．,.・：；:;？！?!‼⁇⁈⁉」』）］｝〕〉》】〙〗〟’”｠»)]}…‥％%");
    return chars;
}
// Characters that never close a line: opening brackets.
const QString &noEnd()
{
    static const QString chars = QStringLiteral("「『（［｛〔〈《【〘〖〝‘“｟«([{");
    return chars;
}

bool isCjk(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
           || (u >= 0xFF00 && u <= 0xFFEF);
}

// Positions inside [from, to) where a line may break (a break at p puts text[p] first on the
// next line), by the Unicode rules and then ours.
QList<qsizetype> breakOpportunities(const QString &text, qsizetype from, qsizetype to)
{
    QList<qsizetype> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text.constData() + from, to - from);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && from + p < to; p = finder.toNextBoundary()) {
        const qsizetype at = from + p;
        if (cannotStartLine(text.at(at)) || cannotEndLine(text.at(at - 1))) {
            continue;
        }
        out << at;
    }
    return out;
}

// Every grapheme boundary inside (from, to), for a line with no allowed break that fits.
QList<qsizetype> graphemeBoundaries(const QString &text, qsizetype from, qsizetype to)
{
    QList<qsizetype> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, to - from);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && from + p < to; p = finder.toNextBoundary()) {
        out << from + p;
    }
    return out;
}

qsizetype measured = 0;

qreal widthOf(const QFontMetricsF &metrics, const QString &text, qsizetype from, qsizetype to)
{
    // Blanks at the end of a line take no room.
    while (to > from && text.at(to - 1).isSpace()) {
        --to;
    }
    measured += to - from;
    return metrics.horizontalAdvance(text.mid(from, to - from));
}

// The last of the candidates (ascending, each after start) whose line from start still fits, or
// -1 when not even the first fits. A line only grows with its end, so the search gallops from the
// first candidate and then halves: each line costs a few measures of about its own length, not
// one per candidate (every prefix of the line) and not one of the whole rest of the paragraph.
qsizetype lastFitting(const QFontMetricsF &metrics, const QString &text, qsizetype start, const QList<qsizetype> &ends,
                      qsizetype first, qreal width)
{
    const qsizetype count = ends.size();
    auto fits = [&](qsizetype i) { return widthOf(metrics, text, start, ends.at(i)) <= width; };
    if (first >= count || !fits(first)) {
        return -1;
    }
    qsizetype good = first; // fits
    qsizetype step = 1;
    qsizetype bad = count; // the first known not to fit, or past the end
    while (good + step < count) {
        if (!fits(good + step)) {
            bad = good + step;
            break;
        }
        good += step;
        step *= 2;
    }
    while (bad - good > 1) {
        const qsizetype mid = good + (bad - good) / 2;
        if (fits(mid)) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    return good;
}

void breakParagraph(const QString &text, qsizetype from, qsizetype to, const QFontMetricsF &metrics, qreal width,
                    QList<Line> &out)
{
    if (from == to) {
        out << Line{from, 0};
        return;
    }
    const QList<qsizetype> allowed = breakOpportunities(text, from, to);
    // The allowed breaks and the paragraph's end: a line from start fits up to one of them.
    QList<qsizetype> ends = allowed;
    ends << to;
    std::optional<QList<qsizetype>> graphemes;
    QList<qsizetype> breaks; // the start of every line after the first
    qsizetype start = from;
    qsizetype next = 0; // the first of ends after start
    while (true) {
        while (ends.at(next) <= start) {
            ++next;
        }
        const qsizetype fitting = lastFitting(metrics, text, start, ends, next, width);
        if (fitting == ends.size() - 1) {
            break; // the rest fits
        }
        qsizetype chosen = fitting < 0 ? -1 : ends.at(fitting);
        if (chosen < 0) {
            // Nothing allowed fits: cut where it fits, at least one character.
            if (!graphemes) {
                graphemes = graphemeBoundaries(text, from, to);
            }
            const auto firstAfter = std::upper_bound(graphemes->cbegin(), graphemes->cend(), start);
            const qsizetype first = std::distance(graphemes->cbegin(), firstAfter);
            if (first < graphemes->size()) {
                const qsizetype cut = lastFitting(metrics, text, start, *graphemes, first, width);
                chosen = graphemes->at(cut < 0 ? first : cut);
            }
        }
        if (chosen < 0) {
            break;
        }
        breaks << chosen;
        start = chosen;
    }
    // A last line of one or two Japanese characters takes some from the line before.
    if (!breaks.isEmpty()) {
        const qsizetype last = breaks.last();
        const QString tail = text.mid(last, to - last).trimmed();
        const bool shortTail = tail.size() <= 2 && std::any_of(tail.begin(), tail.end(), isCjk);
        const qsizetype previous = breaks.size() > 1 ? breaks.at(breaks.size() - 2) : from;
        if (shortTail) {
            for (auto it = allowed.crbegin(); it != allowed.crend(); ++it) {
                const qsizetype p = *it;
                if (p <= previous || p > last - (3 - tail.size())) {
                    continue;
                }
                // The moved text must still fit on the last line.
                if (widthOf(metrics, text, p, to) <= width) {
                    breaks.last() = p;
                }
                break;
            }
        }
    }
    qsizetype lineStart = from;
    for (qsizetype b : breaks) {
        out << Line{lineStart, b - lineStart};
        lineStart = b;
    }
    out << Line{lineStart, to - lineStart};
}
} // namespace

bool cannotStartLine(QChar c) { return noStart().contains(c); }

bool cannotEndLine(QChar c) { return noEnd().contains(c); }

QList<Line> lines(const QString &text, const QFont &font, qreal width)
{
    QList<Line> out;
    const QFontMetricsF metrics(font);
    const qreal available = std::max<qreal>(1.0, width);
    qsizetype from = 0;
    while (true) {
        const qsizetype newline = text.indexOf(QLatin1Char('\n'), from);
        const qsizetype to = newline < 0 ? text.size() : newline;
        breakParagraph(text, from, to, metrics, available, out);
        if (newline < 0) {
            break;
        }
        from = newline + 1;
    }
    return out;
}

QStringList lineTexts(const QString &text, const QFont &font, qreal width)
{
    QStringList out;
    for (const Line &line : lines(text, font, width)) {
        out << text.mid(line.start, line.length).trimmed();
    }
    return out;
}

qsizetype measuredCharacters() { return measured; }

} // namespace LineBreak
