/*
 * Checks TextLimit on both kinds of text field, with one table of edits run through a QLineEdit
 * and a QPlainTextEdit. limit() is attached to a field that already holds text, an edit is made,
 * and the text, the cursor and the notices passed to the callback are compared. Notices are read
 * after the event queue has been drained, since they may come later than the edit. fitEdit(),
 * which works out the fitted text without a field, is tested on its own at the end.
 */
#include "test_env.h"
#include "test_registry.h"

#include "ui/text_limit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <memory>

// A field's limit refuses what does not fit and keeps what the field held: an insertion or a
// paste is cut to the characters that are still free, wherever the cursor stands.
class TestTextLimit : public QObject {
    Q_OBJECT

    static constexpr int max = 5;

private slots:
    // The limit counts characters as a reader sees them, while both cursor columns count UTF-16
    // units, so the two differ for emoji and combining marks.
    void insertions_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("selected"); // characters selected after the cursor
        QTest::addColumn<QString>("insertion");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCursor");
        QTest::addColumn<int>("leftOut"); // characters the user is told were not taken
        QTest::newRow("fits whole") << "ab" << 1 << 0 << "XY"
                                    << "aXYb" << 3 << 0;
        QTest::newRow("at the end: cut to what fits") << "abc" << 3 << 0 << "defgh"
                                                      << "abcde" << 5 << 3;
        QTest::newRow("at the start: the text after stays") << "abc" << 0 << 0 << "XYZ"
                                                            << "XYabc" << 2 << 1;
        QTest::newRow("in the middle") << "abcd" << 2 << 0 << "XYZ"
                                       << "abXcd" << 3 << 2;
        QTest::newRow("full field refuses a letter") << "abcde" << 2 << 0 << "X"
                                                     << "abcde" << 2 << 1;
        // The selection goes first: without "bc" three characters remain and two are free, so "XY"
        // is taken and "Z" is left out.
        QTest::newRow("replacing a selection") << "abcde" << 1 << 2 << "XYZ"
                                               << "aXYde" << 3 << 1;
        // Two of five places are taken, so three emoji fit. Each is two units long, which puts the
        // cursor at 1 + 3 × 2 = 7.
        QTest::newRow("emoji count as one") << "ab" << 1 << 0 << "👍👍👍👍"
                                            << "a👍👍👍b" << 7 << 1;
        // The letter and its combining mark fill the one free place together, so the text is six
        // units long while still counting as five characters.
        QTest::newRow("a letter keeps its mark") << "abcd" << 4 << 0 << "e\u0301f"
                                                 << "abcde\u0301" << 6 << 1;
        QTest::newRow("kanji outside the basic plane") << "営業" << 0 << 0 << "𠮷𠮷𠮷𠮷"
                                                       << "𠮷𠮷𠮷営業" << 6 << 1;
        // The text alone cannot show which letters were added; the cursor at 2 proves that they
        // went in at the front.
        QTest::newRow("equal letters typed in front") << "aaa" << 0 << 0 << "aaa"
                                                      << "aaaaa" << 2 << 1;
        // A field may hold more than the limit from the start. The insertion is refused and
        // nothing of the old text is cut.
        QTest::newRow("a text held beyond the limit stays") << "abcdefg" << 3 << 0 << "X"
                                                            << "abcdefg" << 3 << 1;
    }
    void insertions()
    {
        QFETCH(QString, existing);
        QFETCH(int, cursor);
        QFETCH(int, selected);
        QFETCH(QString, insertion);
        QFETCH(QString, expected);
        QFETCH(int, expectedCursor);
        QFETCH(int, leftOut);
        // No notice at all is expected when everything fitted, rather than one that names zero.
        const QStringList toldLeftOut = leftOut > 0 ? QStringList{TextLimit::leftOutText(max, leftOut)} : QStringList{};

        QLineEdit line(existing);
        QStringList lineNotices;
        TextLimit::limit(&line, max, [&lineNotices](const QString &text) { lineNotices << text; });
        // What later listeners are told is the fitted text only.
        QSignalSpy told(&line, &QLineEdit::textChanged);
        line.setSelection(cursor, selected);
        // An empty selection does not place the cursor by itself in a dependable way, so it is set
        // explicitly.
        if (selected == 0) {
            line.setCursorPosition(cursor);
        }
        line.insert(insertion);
        QCOMPARE(line.text(), expected);
        QCOMPARE(line.cursorPosition(), expectedCursor);
        // The loop sets no number of signals: a refused insertion may send none, but whatever is
        // sent must carry the final text.
        for (const QList<QVariant> &signal : told) {
            QCOMPARE(signal.at(0).toString(), line.text());
        }
        TestEnv::drainEvents();
        QCOMPARE(lineNotices, toldLeftOut);

        QPlainTextEdit plain(existing);
        QStringList plainNotices;
        TextLimit::limit(&plain, max, [&plainNotices](const QString &text) { plainNotices << text; });
        QTextCursor c = plain.textCursor();
        // The first call puts the anchor at the start, the second moves the position and keeps the
        // anchor, so the range is selected from left to right.
        c.setPosition(cursor);
        c.setPosition(cursor + selected, QTextCursor::KeepAnchor);
        plain.setTextCursor(c);
        plain.insertPlainText(insertion);
        QCOMPARE(plain.toPlainText(), expected);
        QCOMPARE(plain.textCursor().position(), expectedCursor);
        TestEnv::drainEvents();
        QCOMPARE(plainNotices, toldLeftOut);
        // One undo takes back the insertion with its cut, one redo brings back both; neither
        // leaves anything out.
        plain.undo();
        // Waits with events running, because the text may reach its final state after undo() has
        // returned.
        QTRY_COMPARE(plain.toPlainText(), existing);
        plain.redo();
        QTRY_COMPARE(plain.toPlainText(), expected);
        TestEnv::drainEvents();
        QCOMPARE(plainNotices, toldLeftOut);
    }

    // The sentence names the limit and what was left out.
    void leftOutSentence()
    {
        QCOMPARE(TextLimit::leftOutText(5000, 23),
                 QStringLiteral("入力できるのは 5000 文字までです。23 文字は入りませんでした。"));
    }

    // A notice due when the field has gone is dropped.
    void noNoticeForAGoneField()
    {
        QStringList notices;
        auto line = std::make_unique<QLineEdit>(QStringLiteral("abcde"));
        TextLimit::limit(line.get(), max, [&notices](const QString &text) { notices << text; });
        line->insert(QStringLiteral("X"));
        // The field goes before the events run; draining them first would let the notice through
        // and prove nothing.
        line.reset();
        TestEnv::drainEvents();
        QVERIFY(notices.isEmpty());
    }

    // Typing goes through the same rule as pasting; deleting is always taken.
    void typing()
    {
        QLineEdit line;
        // The callback is empty here, so a refused key must also work with nobody to tell.
        TextLimit::limit(&line, max, {});
        QTest::keyClicks(&line, QStringLiteral("abcdefg"));
        QCOMPARE(line.text(), QStringLiteral("abcde"));
        line.setCursorPosition(0);
        QTest::keyClicks(&line, QStringLiteral("X"));
        QCOMPARE(line.text(), QStringLiteral("abcde"));
        QTest::keyClick(&line, Qt::Key_Delete);
        // Deleting "a" leaves "bcde" and one free place: "X" takes it and "Y" is refused.
        QTest::keyClicks(&line, QStringLiteral("XY"));
        QCOMPARE(line.text(), QStringLiteral("Xbcde"));

        QPlainTextEdit plain;
        TextLimit::limit(&plain, max, {});
        QTest::keyClicks(&plain, QStringLiteral("ab"));
        QTest::keyClick(&plain, Qt::Key_Return);
        // The line break counts as a character: "ab" and the break make three, so "c" and "d"
        // still fit.
        QTest::keyClicks(&plain, QStringLiteral("cdefg"));
        QCOMPARE(plain.toPlainText(), QStringLiteral("ab\ncd"));
        QTest::keyClick(&plain, Qt::Key_Backspace);
        QCOMPARE(plain.toPlainText(), QStringLiteral("ab\nc"));
    }

    void fitEditAlone_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("fitted");
        QTest::newRow("fits") << "abc"
                              << "abXc" << 3 << "abXc";
        // The six characters that remain are still above the limit of 5, yet the removal is taken
        // as it is.
        QTest::newRow("removal from a text beyond the limit") << "abcdefg"
                                                              << "abcdfg" << 4 << "abcdfg";
        // Both emoji begin with the same surrogate, so comparing unit by unit would find the
        // change in the middle of a pair. Of six characters one is too many, which leaves "a" and
        // four emoji.
        QTest::newRow("never half a pair") << "a😀"
                                           << "a😁😁😁😁😁" << 11 << "a😁😁😁😁";
    }
    void fitEditAlone()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, cursor);
        QFETCH(QString, fitted);
        QCOMPARE(TextLimit::fitEdit(before, after, cursor, max).text, fitted);
    }
};

APP_TEST(TestTextLimit);

#include "test_text_limit.moc"
