#include "test_registry.h"

#include "feedback/log_masker.h"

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
        const QStringList pieces{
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
