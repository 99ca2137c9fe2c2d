#include "test_registry.h"

#include "hub/hub_request.h"

#include <QTest>

namespace {
const QString generic = QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。");
} // namespace

class TestHubErrorMapping : public QObject {
    Q_OBJECT
private slots:
    void mapsAnswerToMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("422 first message of the list")
            << 422 << QByteArray(R"({"errors":{"email":["A","B"]},"message":"M"})") << "A";
        // The hub's first field wins, not the alphabetically first one.
        QTest::newRow("422 first key in answer order")
            << 422 << QByteArray(R"({"errors":{"zeta":["Z"],"alpha":["A"]}})") << "Z";
        QTest::newRow("422 empty errors skips message")
            << 422 << QByteArray(R"({"errors":{},"message":"M"})") << generic;
        QTest::newRow("422 errors not an object skips message")
            << 422 << QByteArray(R"({"errors":"bad","message":"M"})") << generic;
        QTest::newRow("422 first value without elements")
            << 422 << QByteArray(R"({"errors":{"a":[],"b":["B"]},"message":"M"})") << generic;
        QTest::newRow("422 errors null falls to message")
            << 422 << QByteArray(R"({"errors":null,"message":"M"})") << "M";
        QTest::newRow("422 without errors") << 422 << QByteArray(R"({"message":"M"})") << "M";
        QTest::newRow("422 nothing usable") << 422 << QByteArray(R"({})") << generic;
        QTest::newRow("500 with message") << 500 << QByteArray(R"({"message":"M"})") << "M";
        QTest::newRow("errors ignored unless 422")
            << 400 << QByteArray(R"({"errors":{"a":["A"]}})") << "リクエストが不正です";
        QTest::newRow("message null") << 403 << QByteArray(R"({"message":null})") << "権限がありません";
        QTest::newRow("404 html") << 404 << QByteArray("<html><body>Not Found</body></html>")
                                  << "データが見つかりません";
        QTest::newRow("401 empty body") << 401 << QByteArray() << "ログインが必要です";
        QTest::newRow("413 array body") << 413 << QByteArray("[1]") << "ファイルサイズが大きすぎます";
        QTest::newRow("402") << 402 << QByteArray("{}") << generic;
        QTest::newRow("201 counts as failure") << 201 << QByteArray("{}") << generic;
        QTest::newRow("503 text") << 503 << QByteArray("Service Unavailable") << generic;
        QTest::newRow("numeric message keeps its kind") << 500 << QByteArray(R"({"message":2.0})") << "2.0";
        // Nested past the parser's limit: a format error, so the status's own text.
        QTest::newRow("deeply nested message")
            << 500 << QByteArray("{\"message\": ") + QByteArray(30000, '[') + QByteArray(30000, ']') + "}" << generic;
        QTest::newRow("deeply nested 422 errors")
            << 422 << QByteArray("{\"errors\": {\"e\": ") + QByteArray(80000, '[') + QByteArray(80000, ']') + "}}"
            << generic;
    }
    void mapsAnswerToMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(HubRequest::errorMessage(status, body), message);
        const auto error = HubRequest::refusal(HttpResponse{status, body, {}});
        QCOMPARE(error.message(), message);
        QCOMPARE(error.textForm(), QStringLiteral("Exception: ") + message);
        // One refusal type for every hub client: the status stays with the message.
        QCOMPARE(error.statusCode(), status);
    }

    void onlyStatus200Succeeds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << false;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("304") << 304 << false;
        QTest::newRow("401") << 401 << false;
    }
    void onlyStatus200Succeeds()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        QCOMPARE(HubRequest::isSuccess(status), success);
    }
};

APP_TEST(TestHubErrorMapping);

#include "test_hub_request.moc"
