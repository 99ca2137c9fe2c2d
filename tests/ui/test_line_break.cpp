/*
 * Checks line breaking from three sides: fixed rules on Japanese samples, equality with a slow
 * reference breaker at each whole pixel width, and the number of characters measured. The
 * reference goes from lines() through breakParagraph() to boundaries() and widthOf(), handing on
 * offsets into one unchanged text, so shown() can cut both results from the same string. The label
 * tests then compare PlainLabel's heights with those lines, and the last test lays out a dialog in
 * a real window. LineBreak::measuredCharacters() is a running count shared by the tests, so it is
 * read before and after a step and the two readings are compared.
 */
#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/line_break.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QtMath>

#include <algorithm>

namespace {
QFont japaneseFont()
{
    // A size in pixels rather than points keeps the measured widths independent of the screen's
    // resolution.
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(14);
    return font;
}

// The breaking as it was first written, the reference of the faster one: every allowed break of
// the line, and then every grapheme, measured one after the other from the line's start.
namespace reference {

// Looks at one UTF-16 unit, so a kanji outside the basic plane, which arrives as two surrogates,
// does not count. Kana and the marks 、 and 。 fall in the first range, so a tail such as "い。"
// counts.
bool isCjk(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
           || (u >= 0xFF00 && u <= 0xFFEF);
}

// Returns the breaks strictly between from and to, as offsets into the whole text. Neither end is
// listed, so a piece of one grapheme gives an empty list.
QList<qsizetype> boundaries(QTextBoundaryFinder::BoundaryType type, const QString &text, qsizetype from, qsizetype to)
{
    QList<qsizetype> out;
    // The finder sees just the piece and works on the text's own characters without a copy, so
    // text has to stay unchanged while the loop runs.
    QTextBoundaryFinder finder(type, text.constData() + from, to - from);
    // Positions are relative to from: with from 10 and to 15, position 2 becomes offset 12 and
    // position 5 ends the loop. The finder's -1 for no further boundary ends it too.
    for (qsizetype p = finder.toNextBoundary(); p > 0 && from + p < to; p = finder.toNextBoundary()) {
        const qsizetype at = from + p;
        // A break at an offset parts the characters before and at it, so both are checked; both
        // exist because from < at < to. Grapheme breaks skip this check, being the last resort
        // when no allowed break fits.
        if (type == QTextBoundaryFinder::Line
            && (LineBreak::cannotStartLine(text.at(at)) || LineBreak::cannotEndLine(text.at(at - 1)))) {
            continue;
        }
        out << at;
    }
    return out;
}

// Spaces at the end are not counted, so they may hang over the edge without forcing a break; a
// piece of nothing but spaces has width 0. Spaces at the start do count.
qreal widthOf(const QFontMetricsF &metrics, const QString &text, qsizetype from, qsizetype to)
{
    while (to > from && text.at(to - 1).isSpace()) {
        --to;
    }
    return metrics.horizontalAdvance(text.mid(from, to - from));
}

// Fills lines greedily, then may move the last break back to lengthen a short tail. The range must
// hold no newline. The appended lines cover it without gaps, trailing spaces included.
void breakParagraph(const QString &text, qsizetype from, qsizetype to, const QFontMetricsF &metrics, qreal width,
                    QList<LineBreak::Line> &out)
{
    // An empty paragraph still gives a line, of length 0, so blank lines are kept.
    if (from == to) {
        out << LineBreak::Line{from, 0};
        return;
    }
    const QList<qsizetype> allowed = boundaries(QTextBoundaryFinder::Line, text, from, to);
    QList<qsizetype> breaks;
    qsizetype start = from;
    // Runs until the rest of the paragraph fits. Every chosen break lies after start, so each pass
    // shortens the rest and the loop ends.
    while (widthOf(metrics, text, start, to) > width) {
        qsizetype chosen = -1;
        for (qsizetype p : allowed) {
            if (p <= start) {
                continue;
            }
            // The search stops at the first break that is too far, taking width to grow with the
            // offset; chosen then holds the last one that fitted.
            if (widthOf(metrics, text, start, p) > width) {
                break;
            }
            chosen = p;
        }
        // No allowed break fits, so the line is cut between graphemes. The first grapheme is taken
        // without measuring, even if it is wider than the line; otherwise a very narrow width
        // would never get past it.
        if (chosen < 0) {
            for (qsizetype p : boundaries(QTextBoundaryFinder::Grapheme, text, start, to)) {
                if (chosen >= 0 && widthOf(metrics, text, start, p) > width) {
                    break;
                }
                chosen = p;
            }
            // A single grapheme is left and cannot be split, so it stays whole as a last line that
            // is too wide.
            if (chosen < 0) {
                break;
            }
        }
        breaks << chosen;
        start = chosen;
    }
    if (!breaks.isEmpty()) {
        const qsizetype last = breaks.last();
        // The size counts UTF-16 units after trimming. One CJK character is enough to make a tail
        // of one or two units short; a Latin tail such as "ok" is left alone.
        const QString tail = text.mid(last, to - last).trimmed();
        const bool shortTail = tail.size() <= 2 && std::any_of(tail.begin(), tail.end(), isCjk);
        const qsizetype previous = breaks.size() > 1 ? breaks.at(breaks.size() - 2) : from;
        if (shortTail) {
            for (auto it = allowed.crbegin(); it != allowed.crend(); ++it) {
                const qsizetype p = *it;
                // The new break must lie after the start of the line before the last, or that line
                // would vanish, and leave at least three units in the last line. In the row "tail
                // of two", twelve of fourteen characters fit and "た。" is left: last is 12, so p
                // may be at most 11, and the last line becomes "した。".
                if (p <= previous || p > last - (3 - tail.size())) {
                    continue;
                }
                // Just the nearest candidate is tried. Breaks further back would make the last
                // line longer still, so if this one does not fit, the short tail stays.
                if (widthOf(metrics, text, p, to) <= width) {
                    breaks.last() = p;
                }
                break;
            }
        }
    }
    // Turns n breaks into n + 1 lines: breaks 4 and 9 in a paragraph from 0 to 12 give start and
    // length 0 and 4, 4 and 5, 9 and 3.
    qsizetype lineStart = from;
    for (qsizetype b : breaks) {
        out << LineBreak::Line{lineStart, b - lineStart};
        lineStart = b;
    }
    out << LineBreak::Line{lineStart, to - lineStart};
}

// Splits at newlines, which belong to no line. A text ending in a newline gets a last empty line,
// and an empty text gives one empty line.
QList<LineBreak::Line> lines(const QString &text, const QFont &font, qreal width)
{
    QList<LineBreak::Line> out;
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

} // namespace reference

// Turning the offsets into text serves both the comparison and the failure message. An empty line
// between two others shows as two bars in a row.
QString shown(const QString &text, const QList<LineBreak::Line> &lines)
{
    QStringList out;
    for (const auto &line : lines) {
        out << text.mid(line.start, line.length);
    }
    return out.join(QLatin1Char('|'));
}
} // namespace

// Japanese lines never start with small kana or closing punctuation, and a paragraph never ends
// in a line of one or two characters.
class TestLineBreak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("widthInChars");
        QTest::newRow("tail of one character") << "通信できませんでした。電波状況をご確認ください。" << 11.4;
        QTest::newRow("tail of two") << "ブラウザを開けませんでした。" << 12.2;
        QTest::newRow("small kana") << "アップデートが必要です。ちょっと待ってください" << 3.5;
        QTest::newRow("closing bracket") << "「退会予約を取り消す」でいつでも取り消せます。" << 9.5;
        QTest::newRow("long vowel") << "ユーザーグループのメンバー" << 4.5;
        QTest::newRow("narrow") << "メールアドレスでログインしてください。" << 5.0;
        QTest::newRow("two paragraphs") << "2024年4月1日 に退会予定です。\nそれまで通常どおりご利用いただけます。"
                                        << 10.6;
    }
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(double, widthInChars);
        const QFont font = japaneseFont();
        // Widths are given in full-width characters, so 11.4 leaves room for eleven and a bit,
        // whatever the font's exact advance is.
        const qreal width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("あ")) * widthInChars;
        const QStringList lines = LineBreak::lineTexts(text, font, width);
        QVERIFY(lines.size() > 1);
        QString joined;
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines[i];
            QVERIFY2(!line.isEmpty(), qPrintable(lines.join('|')));
            QVERIFY2(QFontMetricsF(font).horizontalAdvance(line) <= width + 0.5, qPrintable(lines.join('|')));
            QVERIFY2(!LineBreak::cannotStartLine(line.front()), qPrintable(lines.join('|')));
            QVERIFY2(!LineBreak::cannotEndLine(line.back()), qPrintable(lines.join('|')));
            const bool paragraphEnd = i == lines.size() - 1 || text.contains(line + QLatin1Char('\n'));
            // The minimum of three characters holds for the last line of a wrapped paragraph. A
            // paragraph that fits on one line may be shorter, so the first line and a line
            // directly after a newline are exempt.
            if (paragraphEnd && i > 0 && !text.contains(QLatin1Char('\n') + line)) {
                QVERIFY2(line.size() >= 3, qPrintable(lines.join('|')));
            }
            joined += line;
        }
        // Spaces are removed from both sides before comparing, so a space dropped at a break is
        // accepted while any other lost, doubled or reordered character fails.
        QString expected = text;
        expected.remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
        QCOMPARE(joined.remove(QLatin1Char(' ')), expected);
    }

    // Breaking measures each line a few times instead of every prefix of it: at every width from
    // a single character to the whole text, the lines are the ones the plain measuring of every
    // allowed break, then every grapheme, gives.
    void sameLinesAsMeasuringEveryPrefix_data()
    {
        // The rows cover runs of several spaces, empty paragraphs, a long address, and emoji
        // joined from many code units, which a cut between graphemes must keep whole.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("family");
        const QString jp = QStringLiteral("Noto Sans CJK JP");
        QTest::newRow("japanese") << "通信できませんでした。電波状況をご確認ください。「退会予約を取り消す」でいつでも"
                                     "取り消せます。ちょっと待ってください。"
                                  << jp;
        QTest::newRow("latin words") << "The quick brown fox jumps over the lazy dog, twice;   then   rests." << jp;
        QTest::newRow("latin in another font")
            << "Registration failed: 403 Forbidden (sip:201@pbx.example.jp) – retry later."
            << "DejaVu Sans";
        QTest::newRow("mixed") << "SIP アカウント 201@pbx.example.jp の登録に失敗しました（403 Forbidden）。"
                                  "設定を確認してください"
                               << jp;
        QTest::newRow("long word") << "https://hub.example.jp/api/v1/rooms/12345/messages?page=2&per=50 を開けません"
                                   << jp;
        QTest::newRow("paragraphs and empty lines") << "一行目です。\n\nThird line here\n 先頭の空白とおわり " << jp;
        QTest::newRow("emoji and marks")
            << "了解です👍🏽👨‍👩‍👧 また明日！ 😀😀😀😀😀😀😀😀" << jp;
        QTest::newRow("no break at all") << "ーーーー。。。。」」」」、、、、" << jp;
    }
    void sameLinesAsMeasuringEveryPrefix()
    {
        QFETCH(QString, text);
        QFETCH(QString, family);
        QFont font(family);
        font.setPixelSize(14);
        // The width of the whole text rounded up, with two pixels to spare, so the loop goes on
        // until no paragraph needs wrapping.
        const int whole = qCeil(QFontMetricsF(font).horizontalAdvance(text)) + 2;
        for (int width = 1; width <= whole; ++width) {
            const auto expected = reference::lines(text, font, width);
            const auto got = LineBreak::lines(text, font, width);
            QVERIFY2(shown(text, got) == shown(text, expected),
                     qPrintable(QStringLiteral("width %1:\n%2\nexpected\n%3")
                                    .arg(width)
                                    .arg(shown(text, got), shown(text, expected))));
        }
    }

    // A long paragraph costs measures in proportion to its length: a few per line, each of about
    // the line's length (measuring every prefix, and the rest of the paragraph for every line,
    // grows with the square of the length).
    void measuresGrowWithTheLength()
    {
        // Sixty times 24 characters is 1440. At 20 characters a line that is at least 72 lines,
        // and the bound of 12 per character allows 17280 measured characters.
        QString text;
        for (int i = 0; i < 60; ++i) {
            text += QStringLiteral("通信できませんでした。電波状況をご確認ください。");
        }
        const QFont font = japaneseFont();
        const qreal width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("あ")) * 20;
        const qsizetype before = LineBreak::measuredCharacters();
        const auto lines = LineBreak::lines(text, font, width);
        const qsizetype measured = LineBreak::measuredCharacters() - before;
        QVERIFY(lines.size() > 60);
        QVERIFY2(measured <= 12 * text.size(),
                 qPrintable(QStringLiteral("%1 characters measured for %2").arg(measured).arg(text.size())));
    }

    // A wrapped label draws and measures by these lines.
    void labelFollowsTheRules()
    {
        PlainLabel label(QStringLiteral("通信できませんでした。電波状況をご確認ください。"),
                         PlainLabel::Wrap::WordWrap);
        label.setFont(japaneseFont());
        // Rounded to whole pixels because a widget's width is an integer; the label and LineBreak
        // must get the same number, or they could break differently.
        const int width = qRound(QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("あ")) * 11.4);
        const int lines = static_cast<int>(LineBreak::lines(label.text(), label.font(), width).size());
        QCOMPARE(label.heightForWidth(width), lines * label.fontMetrics().lineSpacing());
    }

    // A layout pass asks a wrapped label for its height at the same width again and again, and
    // its paint wants the lines at that width: the text is broken once per width, and anew when
    // the text or the font changes.
    void labelBreaksItsTextOncePerWidth()
    {
        PlainLabel label(QStringLiteral("通信できませんでした。電波状況をご確認ください。"),
                         PlainLabel::Wrap::WordWrap);
        label.setFont(japaneseFont());
        const int width = qRound(QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("あ")) * 7.4);
        const int lineHeight = label.fontMetrics().lineSpacing();
        // Both widths are asked once before the count is read. Asking them again in the other
        // order must add nothing, so remembering just the latest width would not be enough.
        const int twoLines = label.heightForWidth(width * 2);
        const int height = label.heightForWidth(width);
        const qsizetype measured = LineBreak::measuredCharacters();
        QCOMPARE(label.heightForWidth(width), height);
        QCOMPARE(label.heightForWidth(width * 2), twoLines);
        QCOMPARE(LineBreak::measuredCharacters(), measured);

        // Eleven characters at a width of 7.4 make two lines, so a height kept from the longer
        // text would show.
        label.setText(QStringLiteral("通信できませんでした。"));
        QCOMPARE(label.heightForWidth(width), 2 * lineHeight);
        QFont larger = japaneseFont();
        larger.setPixelSize(28);
        label.setFont(larger);
        // Twice the pixel size leaves room for about 3.7 characters, so the same text needs more
        // lines, each of them taller.
        QCOMPARE(label.heightForWidth(width), static_cast<int>(LineBreak::lines(label.text(), larger, width).size())
                                                  * label.fontMetrics().lineSpacing());
        QVERIFY(label.heightForWidth(width) > 2 * lineHeight);
    }

    // A dialog whose text fits shows no scroll bar (a bar for a few pixels narrowed the text,
    // which then wrapped into a few more pixels and kept the bar).
    void dialogWithoutScrollBarWhenItFits()
    {
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *dialog = new InWindowDialog;
        dialog->setTitle(QStringLiteral("ログアウト"));
        dialog->setText(QStringLiteral("Fernio ユーザーからログアウトしますか？"));
        dialog->addButton(QStringLiteral("キャンセル"));
        dialog->addButton(QStringLiteral("ログアウト"), InWindowDialog::ButtonRole::Destructive);
        auto task = dialog->showIn(w.home);
        // Layout happens through events, so they are run before the scroll bar and the button
        // positions are looked at.
        TestEnv::drainEvents();
        auto *scroll = dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QCOMPARE(dialog->button(0)->height(), dialog->button(1)->height());
        QCOMPARE(dialog->button(0)->geometry().center().y(), dialog->button(1)->geometry().center().y());
        // The dialog is cancelled before its task is awaited, since nothing else here would answer
        // it.
        dialog->cancel();
        TestEnv::await(std::move(task));
    }
};

APP_TEST(TestLineBreak);

#include "test_line_break.moc"
