#include "test_registry.h"

#include "core/sip_text/phone_extract.h"
#include "feedback/log_masker.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

namespace {
// The straightforward masker the fast one must agree with: each pattern replaced over the whole
// text in turn, and each phone number found by its pattern, checked by its digits and replaced in
// place from the last one back.
QString referenceMask(const QString &text)
{
    if (text.isEmpty()) {
        return text;
    }
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    const QString keyword = QStringLiteral("(password|passwd|pwd|secret|token|otp|api[_-]?key)");
    const QString header = QStringLiteral("(proxy-authorization|authorization)");
    const QString blanks = QStringLiteral("\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                                          "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
    QString out = text;
    out.replace(QRegularExpression(keyword + QStringLiteral(R"re((\s*[=:]\s*)("?)([^"\s]+))re"), options),
                QStringLiteral("\\1\\2\\3***"));
    out.replace(QRegularExpression(header + QStringLiteral(R"re((\s*[:=]\s*)([^\r\n]+))re"), options),
                QStringLiteral("\\1\\2***"));
    out.replace(QRegularExpression(QStringLiteral(R"re(\d{7,})re"), QRegularExpression::UseUnicodePropertiesOption),
                QStringLiteral("***"));
    out.replace(QRegularExpression(keyword + QStringLiteral(R"re("(\s*[=:]\s*)("?)([^"\s,}]+))re"), options),
                QStringLiteral("\\1\"\\2\\3***"));
    out.replace(QRegularExpression(header + QStringLiteral(R"re("(\s*[:=]\s*)("?)([^"\r\n]+))re"), options),
                QStringLiteral("\\1\"\\2\\3***"));
    const QRegularExpression candidate(QStringLiteral("(?<![0-9-])0[0-9") + blanks
                                       + QStringLiteral("-]{8,13}[0-9](?![0-9-])"));
    const QRegularExpression separators(QStringLiteral("[") + blanks + QStringLiteral("-]"));
    const QRegularExpression valid(QStringLiteral("^0[0-9]{9,10}$"));
    QList<std::pair<qsizetype, qsizetype>> numbers;
    for (auto it = candidate.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        if (valid.match(m.captured(0).remove(separators)).hasMatch()) {
            numbers.append({m.capturedStart(0), m.capturedLength(0)});
        }
    }
    for (auto it = numbers.crbegin(); it != numbers.crend(); ++it) {
        out.replace(it->first, it->second, QStringLiteral("***"));
    }
    out.replace(QRegularExpression(QStringLiteral(R"re(\bbearer\s+[A-Za-z0-9._~+/=-]+)re"), options),
                QStringLiteral("Bearer ***"));
    return out;
}

// The masker as it was before it went through a long text in blocks: each pattern's pass over the
// whole text in turn, the phone numbers by the phone rule the chat shares. Masking in blocks must
// give the same text for every input.
QString wholeTextPasses(const QString &text)
{
    if (text.isEmpty()) {
        return text;
    }
    const auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    QString out = text;
    out.replace(
        QRegularExpression(
            QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)(\s*[=:]\s*)("?)([^"\s]+))re"),
            options),
        QStringLiteral("\\1\\2\\3***"));
    out.replace(
        QRegularExpression(QStringLiteral(R"re((proxy-authorization|authorization)(\s*[:=]\s*)([^\r\n]+))re"), options),
        QStringLiteral("\\1\\2***"));
    out.replace(QRegularExpression(QStringLiteral(R"re(\d{7,})re"), QRegularExpression::UseUnicodePropertiesOption),
                QStringLiteral("***"));
    out.replace(
        QRegularExpression(
            QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)"(\s*[=:]\s*)("?)([^"\s,}]+))re"),
            options),
        QStringLiteral("\\1\"\\2\\3***"));
    out.replace(QRegularExpression(
                    QStringLiteral(R"re((proxy-authorization|authorization)"(\s*[:=]\s*)("?)([^"\r\n]+))re"), options),
                QStringLiteral("\\1\"\\2\\3***"));
    if (const auto spans = phoneNumberSpans(out); !spans.isEmpty()) {
        QString numbersMasked;
        qsizetype copied = 0;
        for (const auto &[start, end] : spans) {
            numbersMasked.append(QStringView(out).sliced(copied, start - copied)).append(u"***");
            copied = end;
        }
        out = numbersMasked.append(QStringView(out).sliced(copied));
    }
    out.replace(QRegularExpression(QStringLiteral(R"re(\bbearer\s+[A-Za-z0-9._~+/=-]+)re"), options),
                QStringLiteral("Bearer ***"));
    return out;
}

// Pieces of text that the patterns meet across lines and white space.
const QStringList &mixingPieces()
{
    static const QStringList pieces{
        QStringLiteral("password"),
        QStringLiteral("token"),
        QStringLiteral("api_key"),
        QStringLiteral("\""),
        QStringLiteral("="),
        QStringLiteral(":"),
        QStringLiteral(" "),
        QStringLiteral("\n"),
        QStringLiteral("\n"),
        QStringLiteral("\n"),
        QStringLiteral("\r\n"),
        QStringLiteral("\t"),
        QStringLiteral("\u3000"),
        QStringLiteral("0"),
        QStringLiteral("3"),
        QStringLiteral("-"),
        QStringLiteral("1234"),
        QStringLiteral("5678"),
        QStringLiteral("0901234"),
        QStringLiteral("bearer"),
        QStringLiteral("Bearer"),
        QStringLiteral("r"),
        QStringLiteral("abc"),
        QStringLiteral("x,}"),
        QStringLiteral("Authorization"),
        QStringLiteral("電話"),
        QStringLiteral("😀"),
        QStringLiteral("*"),
    };
    return pieces;
}

// The text repeated to at least the length.
QString repeatedTo(const QString &text, qsizetype length)
{
    return text.repeated(length / std::max<qsizetype>(1, text.size()) + 1);
}
} // namespace

class TestLogMasker : public QObject {
    Q_OBJECT
private slots:
    void masks_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // The three plain patterns.
        QTest::newRow("key=value") << "password=abc def"
                                   << "password=*** def";
        QTest::newRow("quoted value") << "api-key: \"xyz\" rest"
                                      << "api-key: \"***\" rest";
        QTest::newRow("keyword ends a word") << "access_token:abc"
                                             << "access_token:***";
        QTest::newRow("any case, cut at blank") << "PWD = \"a b\""
                                                << "PWD = \"*** b\"";
        QTest::newRow("authorization line") << "Authorization: Bearer x y"
                                            << "Authorization: ***";
        QTest::newRow("proxy authorization") << "Proxy-Authorization=Digest a"
                                             << "Proxy-Authorization=***";
        QTest::newRow("eleven digits") << "09012345678"
                                       << "***";
        QTest::newRow("six digits stay") << "123456"
                                         << "123456";
        QTest::newRow("digits as value") << "pwd=1234567"
                                         << "pwd=***";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only the rest of the line") << "authorization: a\nnext"
                                                   << "authorization: ***\nnext";
        // The JSON forms, where a quote stands between key and separator.
        QTest::newRow("json password") << "{\"password\":\"s3cr\",\"user\":\"u\"}"
                                       << "{\"password\":\"***\",\"user\":\"u\"}";
        QTest::newRow("json bare value") << "{\"token\": abc, \"n\":1}"
                                         << "{\"token\": ***, \"n\":1}";
        QTest::newRow("json authorization") << "{\"Authorization\":\"Bearer abc.def\"}"
                                            << "{\"Authorization\":\"***\"}";
        // Bearer tokens outside an Authorization line.
        QTest::newRow("bare bearer") << "sent bearer eyJhbGci.x-y_z/+= to hub"
                                     << "sent Bearer *** to hub";
        // Phone numbers written with separators.
        QTest::newRow("hyphenated landline") << "call 03-1234-5678 now"
                                             << "call *** now";
        QTest::newRow("spaced mobile") << "from 090 1234 5678."
                                       << "from ***.";
        QTest::newRow("not a phone number") << "version 1-2-3"
                                            << "version 1-2-3";
        // Found by the log_masker fuzz target: the phone mask used to run after the bearer pass.
        QTest::newRow("phone number right before bearer") << "03-1234-5678bearer abc"
                                                          << "***Bearer ***";
    }
    void masks()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(maskSecrets(input), expected);
        QCOMPARE(referenceMask(input), expected);
    }

    // The texts where a pattern's pass changes what a later one finds, and long texts whose blocks
    // end where a pattern could run over a line: the same as the passes over the whole text.
    void masksAsThePassesOverTheWholeText_data()
    {
        QTest::addColumn<QString>("input");
        // What the digit pass masks first is no longer part of a phone number.
        QTest::newRow("digit run inside a phone number") << "call 03-12345678 now";
        // A key's separator on the line after an Authorization line: the key's pass runs first.
        QTest::newRow("key after the header's line") << "authorization: x token\n=\nabc def";
        QTest::newRow("header value holding a key") << "Authorization: token=abc 09012345678 bearer x";
        QTest::newRow("json key after a plain one") << "password=\"token\":\"x\" {\"otp\": 1234567}";
        QTest::newRow("phone number right before bearer") << "03-1234-5678bearer abc 0312345678Bearer def";
        QTest::newRow("unicode case and digits") << QStringLiteral("api\u212Aey=abc pa\u017F\u017Fword=x "
                                                                   "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17");
        QTest::newRow("unicode blanks") << QStringLiteral("token\u3000=\u3000abc\u2028Authorization\u00A0:\u00A0y\n"
                                                          "090\u30001234\u30005678");
        QTest::newRow("carriage returns") << "password=x\r\nAuthorization: y\r\n03-1234-5678\r\nbearer\r\nz\r\n";
        QTest::newRow("lone surrogate") << QStringLiteral("password=abc 09012345678 ") + QChar(0xD800)
                                               + QStringLiteral(" bearer x");
        const QString filler = QStringLiteral("x").repeated(40 * 1024);
        QTest::newRow("one line over a block") << filler + " password=abc 03-1234-5678 bearer x " + filler + "\nend";
        QTest::newRow("no line feed over blocks") << repeatedTo(QStringLiteral("token=abc 0312345678 "), 100 * 1024);
        // Line feeds where a pattern may run over the line, and nowhere else: no place to cut a block.
        QTest::newRow("values on the next line")
            << repeatedTo(QStringLiteral("password=\nabc\ntoken\n=x\n"), 80 * 1024);
        QTest::newRow("numbers over two lines") << repeatedTo(QStringLiteral("03-1234-\n5678\n"), 80 * 1024);
        QTest::newRow("bearer token on the next line") << repeatedTo(QStringLiteral("bearer\nb "), 80 * 1024);
        // Ignoring case, the pattern takes the Kelvin sign for a "k" and the long s for an "s".
        QTest::newRow("bearer token from a kelvin sign on the next line")
            << repeatedTo(QStringLiteral("BEARER\n\u212Aey \u017F bearer\n\u017Fig "), 80 * 1024);
        QTest::newRow("header value on the next line")
            << repeatedTo(QStringLiteral("Authorization\n:x\nAuthorization:\ny\n"), 80 * 1024);
        // A cut at every line, with a secret right at each place a block could end.
        QTest::newRow("short lines") << repeatedTo(QStringLiteral("a\npassword=s\n0312345678\nbearer t\n"), 100 * 1024);
    }
    void masksAsThePassesOverTheWholeText()
    {
        QFETCH(QString, input);
        QCOMPARE(maskSecrets(input), wholeTextPasses(input));
    }

    // The same for each input the fuzz targets start from or once found something with, as it is and
    // repeated over several blocks.
    void masksFuzzInputsAsThePassesOverTheWholeText()
    {
        int inputs = 0;
        for (const char *folder : {"/fuzz/seeds", "/fuzz/regressions"}) {
            const QDir dir(QStringLiteral(APP_SOURCE_ROOT) + QLatin1String(folder));
            for (const QString &name : dir.entryList(QDir::Files)) {
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                for (const QString &input : {text, repeatedTo(text, 100 * 1024)}) {
                    QVERIFY2(maskSecrets(input) == wholeTextPasses(input), qPrintable(name));
                }
                ++inputs;
            }
        }
        QVERIFY(inputs > 0);
    }

    // The same over long texts put together at random (with a fixed seed) from pieces that the
    // patterns meet across lines and white space, each over several blocks.
    void masksMixedLongTextsAsThePassesOverTheWholeText()
    {
        const QStringList &pieces = mixingPieces();
        QRandomGenerator random(20260106);
        for (int round = 0; round < 12; ++round) {
            QString input;
            const qsizetype length = random.bounded(40 * 1024, 120 * 1024);
            while (input.size() < length) {
                input += pieces.at(random.bounded(pieces.size()));
            }
            QVERIFY2(maskSecrets(input) == wholeTextPasses(input), qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }

    // The masked end of a text ends the masked text, for every length asked: the feedback form sends
    // the same whether the whole log is masked and then cut or only its end is masked. The texts put
    // white space where a pattern may cross a line, right at the places where it could be cut.
    void maskedEndEndsTheMaskedText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << QString();
        QTest::newRow("phone number over two lines") << "count 0\n2026-01-05 09:00 x\nnext 03-1234-\n5678 y\n";
        QTest::newRow("value on the next line") << "a\npassword=\ns3cr3t\nb\npassword\n=x\nc\n";
        QTest::newRow("header value on the next line") << "a\nAuthorization:\nBearer abc\nb\nAuthorization\n:x\n";
        QTest::newRow("json key on two lines") << "a\n{\"token\"\n:\"abc\"}\nb\n";
        QTest::newRow("bearer token on the next line") << "a\nsent bearer\nabc.def\nb\n";
        QTest::newRow("bearer token from a kelvin sign on the next line")
            << QStringLiteral("a\nsent bearer\n\u212Aey\nb\nbearer\n\u017Fig\n");
        QTest::newRow("patterns overlapping")
            << "token=03-1234-5678 password: bearer abc 09012345678\nAuthorization: token=x 0312345678\n"
               "{\"password\": \"p w\", \"api_key\":12345678}\n090 12345678\n";
        QTest::newRow("japanese and emoji")
            << "電話 03-1234-5678 です\nパスワード password=秘密の値\n😀\n😀 09012345678 😀\n連絡帳\n";
        QTest::newRow("white space around line feeds")
            << "a \n \n\tpassword \n = x\n\n0312\n 345678\n\u3000\ntoken\u3000\n=y\n";
        QTest::newRow("carriage returns") << "password=x\r\nAuthorization: y\r\n03-1234-5678\r\nz\r\n";
        QTest::newRow("no line feed") << QStringLiteral("password=abc 03-1234-5678 ").repeated(20);
    }
    void maskedEndEndsTheMaskedText()
    {
        QFETCH(QString, input);
        const QString whole = maskSecrets(input);
        QCOMPARE(whole, referenceMask(input));
        for (qsizetype length = 0; length <= whole.size(); ++length) {
            const QString end = maskSecretsEnd(input, length);
            QVERIFY2(whole.endsWith(end), qPrintable(QStringLiteral("length %1: %2").arg(length).arg(end)));
            QVERIFY(end.size() > length || end == whole);
        }
    }

    // The same over texts put together at random (with a fixed seed) from pieces that the patterns
    // meet across lines and white space.
    void maskedEndEndsTheMaskedTextOfMixedTexts()
    {
        const QStringList &pieces = mixingPieces();
        QRandomGenerator random(20260105);
        for (int round = 0; round < 300; ++round) {
            QString input;
            for (int i = random.bounded(1, 50); i > 0; --i) {
                input += pieces.at(random.bounded(pieces.size()));
            }
            const QString whole = maskSecrets(input);
            QVERIFY2(whole == referenceMask(input), qPrintable(QStringLiteral("input %1").arg(input)));
            for (qsizetype length = 0; length <= whole.size(); ++length) {
                const QString end = maskSecretsEnd(input, length);
                QVERIFY2(whole.endsWith(end), qPrintable(QStringLiteral("input %1, length %2").arg(input).arg(length)));
                QVERIFY(end.size() > length || end == whole);
            }
        }
    }

    // A long log dense with phone numbers is masked in one pass over it. Replacing each number in
    // place shifts everything after it: for these sixteen million characters, terabytes of moves,
    // far more than a test may take.
    void masksALongLogDenseWithPhoneNumbers()
    {
        const qsizetype half = 8 * 1024 * 1024;
        const QString numbers = QStringLiteral("03123-45678\n");
        const QString plain = QStringLiteral("画面を開きました: 連絡帳\n");
        const QString rest = plain.repeated(half / plain.size());
        const QString masked = maskSecrets(numbers.repeated(half / numbers.size()) + rest);
        const QString expected = QStringLiteral("***\n").repeated(half / numbers.size()) + rest;
        QCOMPARE(masked.size(), expected.size());
        QVERIFY(masked == expected);
    }
};

APP_TEST(TestLogMasker);

#include "test_log_masker.moc"
