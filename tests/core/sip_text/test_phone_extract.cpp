/*
 * Checks which Japanese phone numbers are found in a text, where they stand and how they are
 * normalized. Each row gives a text and the expected matches written as one string, and describe
 * turns the extractor's result into the same form. An empty expectation means that no number may
 * be found.
 */
#include "test_registry.h"

#include "core/sip_text/phone_extract.h"

#include <QTest>

namespace {
// "start-end raw normalized" per match, joined by " | ".
QString describe(const QList<PhoneNumberMatch> &matches)
{
    QStringList parts;
    for (const auto &m : matches) {
        // The start is inclusive and the end exclusive: "3-15" covers the twelve units of
        // 03-1234-5678. Raw text and normalized digits go in with one arg call, so neither is
        // searched for place marks again.
        parts << QStringLiteral("%1-%2 %3 %4").arg(m.start).arg(m.end).arg(m.raw, m.normalized);
    }
    return parts.join(QStringLiteral(" | "));
}
} // namespace

class TestPhoneExtract : public QObject {
    Q_OBJECT
private slots:
    void extract_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("matches");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("hyphenated ten digits in a sentence") << "電話は03-1234-5678です"
                                                             << "3-15 03-1234-5678 0312345678";
        QTest::newRow("eleven digits with spaces") << "090 1234 5678"
                                                   << "0-13 090 1234 5678 09012345678";
        QTest::newRow("toll free") << "0120-123-456"
                                   << "0-12 0120-123-456 0120123456";
        // The separators stay in the raw text and are dropped from the normalized one.
        QTest::newRow("ideographic spaces") << "090\u30001234\u30005678"
                                            << "0-13 090\u30001234\u30005678 09012345678";
        QTest::newRow("no-break space") << "03\u00A01234\u00A05678"
                                        << "0-12 03\u00A01234\u00A05678 0312345678";
        QTest::newRow("plain digits") << "0312345678"
                                      << "0-10 0312345678 0312345678";
        // The letter at offset 12 ends the first number, and the second starts at 13.
        QTest::newRow("two numbers split by a letter")
            << "03-1234-5678a090-1234-5678"
            << "0-12 03-1234-5678 0312345678 | 13-26 090-1234-5678 09012345678";
        // The emoji is a surrogate pair and takes two units, so the number starts at 2, matching
        // QString indices.
        QTest::newRow("offsets count UTF-16 units") << "😀03-1234-5678"
                                                    << "2-14 03-1234-5678 0312345678";
        // A hyphen touching either end rules the number out, as it could be a piece of a longer
        // code.
        QTest::newRow("after a hyphen") << "-03-1234-5678"
                                        << "";
        QTest::newRow("followed by a hyphen") << "03-1234-5678-"
                                              << "";
        // A run that is too long is rejected whole; no ten or eleven digits are cut out of it.
        QTest::newRow("thirteen digits") << "0123456789012"
                                         << "";
        QTest::newRow("too few digits") << "03-1234-567"
                                        << "";
        QTest::newRow("parentheses around the area code") << "(03)1234-5678"
                                                          << "";
        QTest::newRow("full-width digits") << "０３－１２３４－５６７８"
                                           << "";
        QTest::newRow("not starting with 0") << "3-1234-5678"
                                             << "";
        // The last ten digits would form a number, but the digit before them forbids it.
        QTest::newRow("inside a longer digit run") << "10312345678"
                                                   << "";
        // A line break counts as a separator inside a number.
        QTest::newRow("line break inside") << "03-1234\n5678"
                                           << "0-12 03-1234\n5678 0312345678";
        // Since a break may separate digits, the 2 on the next line could look like a further
        // digit. The match must still end at 13, before the break.
        QTest::newRow("at a line's end, the next line beginning with a digit") << "090-1111-2222\n2行目"
                                                                               << "0-13 090-1111-2222 09011112222";
        QTest::newRow("one on each line") << "03-1234-5678\n03-8765-4321"
                                          << "0-12 03-1234-5678 0312345678 | 13-25 03-8765-4321 0387654321";
    }
    void extract()
    {
        QFETCH(QString, text);
        QFETCH(QString, matches);
        QCOMPARE(describe(extractPhoneNumbers(text)), matches);
    }
};

APP_TEST(TestPhoneExtract);

#include "test_phone_extract.moc"
