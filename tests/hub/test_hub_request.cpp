/*
 * Checks how hub answers turn into errors and how the client names itself, by calling static
 * functions of HubRequest directly, with no network involved. The first class feeds a status and a
 * raw body through errorMessage and refusal, which must agree, and pins down which statuses count
 * as success. The second sets brand, variant and package info through test overrides, then
 * compares the user agent with the expected text. Those overrides are process-wide state, so they
 * are cleared after each row.
 */
#include "test_registry.h"

#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "hub/hub_request.h"
#include "platform/platform_info.h"

#include <QTest>

namespace {
// Expected when neither the body nor the status supplies a more specific text, for instance 402
// with an empty object.
const QString generic = QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。");
} // namespace

// The rows fix an order of precedence: for 422 the errors field comes first, then message, then
// the text for the status, then the generic one.
class TestHubErrorMapping : public QObject {
    Q_OBJECT
private slots:
    void mapsAnswerToMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Qt Test turns a bare literal into a QString through UTF-8, so Japanese texts can be
        // written as they are. The body column needs its explicit QByteArray, or the type would
        // not match the column.
        QTest::addColumn<QString>("message");
        QTest::newRow("422 first message of the list")
            << 422 << QByteArray(R"({"errors":{"email":["A","B"]},"message":"M"})") << "A";
        // The hub's first field wins, not the alphabetically first one.
        QTest::newRow("422 first key in answer order")
            << 422 << QByteArray(R"({"errors":{"zeta":["Z"],"alpha":["A"]}})") << "Z";
        // An errors object that is present but empty already settles the outcome: the generic text
        // is expected although message holds "M".
        QTest::newRow("422 empty errors skips message")
            << 422 << QByteArray(R"({"errors":{},"message":"M"})") << generic;
        QTest::newRow("422 errors not an object skips message")
            << 422 << QByteArray(R"({"errors":"bad","message":"M"})") << generic;
        // Only the first field is looked at. Its empty list leads to the generic text, neither to
        // "B" of the next field nor to "M".
        QTest::newRow("422 first value without elements")
            << 422 << QByteArray(R"({"errors":{"a":[],"b":["B"]},"message":"M"})") << generic;
        // Null counts as absent, unlike the empty object and the string above, so message is used
        // again.
        QTest::newRow("422 errors null falls to message")
            << 422 << QByteArray(R"({"errors":null,"message":"M"})") << "M";
        QTest::newRow("422 without errors") << 422 << QByteArray(R"({"message":"M"})") << "M";
        QTest::newRow("422 nothing usable") << 422 << QByteArray(R"({})") << generic;
        QTest::newRow("500 with message") << 500 << QByteArray(R"({"message":"M"})") << "M";
        // For 400 the "A" in errors is passed over and, without a message, the status's own text
        // is expected.
        QTest::newRow("errors ignored unless 422")
            << 400 << QByteArray(R"({"errors":{"a":["A"]}})") << "リクエストが不正です";
        QTest::newRow("message null") << 403 << QByteArray(R"({"message":null})") << "権限がありません";
        // A body that is not JSON must not surface as a parse error; the status alone then decides
        // the text.
        QTest::newRow("404 html") << 404 << QByteArray("<html><body>Not Found</body></html>")
                                  << "データが見つかりません";
        QTest::newRow("401 empty body") << 401 << QByteArray() << "ログインが必要です";
        // Valid JSON, but not an object, so there are no fields to read and the status decides.
        QTest::newRow("413 array body") << 413 << QByteArray("[1]") << "ファイルサイズが大きすぎます";
        QTest::newRow("402") << 402 << QByteArray("{}") << generic;
        QTest::newRow("201 counts as failure") << 201 << QByteArray("{}") << generic;
        QTest::newRow("503 text") << 503 << QByteArray("Service Unavailable") << generic;
        // The number keeps its decimal form: "2.0", not "2".
        QTest::newRow("numeric message keeps its kind") << 500 << QByteArray(R"({"message":2.0})") << "2.0";
        // Nested past the parser's limit: a format error, so the status's own text.
        QTest::newRow("deeply nested message")
            << 500 << QByteArray("{\"message\": ") + QByteArray(30000, '[') + QByteArray(30000, ']') + "}" << generic;
        // The same for the errors path: 80000 nested arrays must end in the generic text, not in
        // an exception or an exhausted stack.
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
        // The error a caller receives is built from the same status and body, so its message must
        // match the one computed directly.
        const auto error = HubRequest::refusal(HttpResponse{status, body, {}});
        QCOMPARE(error.message(), message);
        QCOMPARE(error.textForm(), QStringLiteral("Exception: ") + message);
        // One refusal type for every hub client: the status stays with the message.
        QCOMPARE(error.statusCode(), status);
    }

    // Other 2xx codes and 304 are failures too, which is why 201 has an error text in the rows
    // above.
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

// The client's name in every request: built once, and again when a test changes what it is made of.
class TestUserAgent : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after every data row, also after a failed one, so no override reaches a
    // later row or test class.
    void cleanup()
    {
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
        PlatformInfo::resetForTests();
    }

    // Each row follows the one before in the same process, so that a text kept from an earlier
    // row shows.
    void followsBrandVariantAndVersion_data()
    {
        // The enums travel as int, which needs no metatype registration, and are cast back in the
        // test.
        QTest::addColumn<int>("brand");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("version"); // "-": the package info cannot be read
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected"); // before " (platform)"
        QTest::newRow("fernio sip") << int(BrandId::fernio) << int(AppVariantId::sip) << "1.2.3"
                                    << "45"
                                    << "fernio-sip/1.2.3+45";
        QTest::newRow("same again") << int(BrandId::fernio) << int(AppVariantId::sip) << "1.2.3"
                                    << "45"
                                    << "fernio-sip/1.2.3+45";
        QTest::newRow("other brand") << int(BrandId::corvadial) << int(AppVariantId::sip) << "1.2.3"
                                     << "45"
                                     << "corvadial-sip/1.2.3+45";
        QTest::newRow("other variant") << int(BrandId::corvadial) << int(AppVariantId::chat) << "1.2.3"
                                       << "45"
                                       << "corvadial-chat/1.2.3+45";
        QTest::newRow("other version") << int(BrandId::corvadial) << int(AppVariantId::chat) << "2.0.0"
                                       << "45"
                                       << "corvadial-chat/2.0.0+45";
        // An empty build number drops the plus sign as well: "2.0.0" and not "2.0.0+".
        QTest::newRow("no build number") << int(BrandId::corvadial) << int(AppVariantId::chat) << "2.0.0"
                                         << ""
                                         << "corvadial-chat/2.0.0";
        // Without package info the slash and the version are both left out, and the next row
        // checks that this shortened name is not kept.
        QTest::newRow("package info unreadable") << int(BrandId::fernio) << int(AppVariantId::chat) << "-"
                                                 << ""
                                                 << "fernio-chat";
        QTest::newRow("readable again") << int(BrandId::fernio) << int(AppVariantId::chat) << "3.1.0"
                                        << "7"
                                        << "fernio-chat/3.1.0+7";
    }
    void followsBrandVariantAndVersion()
    {
        QFETCH(int, brand);
        QFETCH(int, variant);
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        // The dash stands for a failed read, which differs from package info that was read but has
        // an empty build.
        if (version == QLatin1String("-")) {
            PlatformInfo::setPackageInfoForTests(std::nullopt, true);
        } else {
            PlatformInfo::setPackageInfoForTests(PackageInfo{version, build});
        }
        // Taken from the running system, so the expected text does not depend on the machine the
        // test runs on.
        const QString platform = QStringLiteral(" (linux ") + PlatformInfo::osVersion().trimmed() + QLatin1Char(')');
        QCOMPARE(HubRequest::userAgent(), expected + platform);
        // Asked again with nothing changed, the answer must stay the same.
        QCOMPARE(HubRequest::userAgent(), expected + platform);
    }
};

APP_TEST(TestHubErrorMapping);
APP_TEST(TestUserAgent);

#include "test_hub_request.moc"
