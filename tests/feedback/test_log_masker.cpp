#include "test_registry.h"

#include "feedback/log_masker.h"

#include <QTest>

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
    }
};

APP_TEST(TestLogMasker);

#include "test_log_masker.moc"
