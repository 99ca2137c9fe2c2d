/*
 * Runs the fax calls against a local fake hub and checks both directions: what goes out on the
 * wire, and what a good, refused or malformed answer turns into. A test registers a canned reply,
 * awaits the call and then reads the request the hub recorded, so the route has to be in place
 * before the call starts. The hub runs for the whole class, while routes, recorded requests and
 * the signed-in session are renewed before each data row. The file name, refusal text and title
 * tests call their functions directly and need no reply.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "fake_hub/fake_hub.h"

#include "fax/fax_api.h"

#include <QTest>

namespace {
// Keeps the order and any repeats of the parts, so comparing the result with a list checks the
// sequence on the wire as well as which parts are there.
QStringList partNames(const RecordedRequest &request)
{
    QStringList names;
    for (const auto &part : request.multipartParts()) {
        names << part.name;
    }
    return names;
}

// Eleven fields, five of them empty: the JSON test expects all eleven keys, the multipart test
// just the six that hold text. The body has leading blanks and trailing newlines to show that it
// is not trimmed. to_name stands before to_fax, against the alphabet, so that sorted keys would be
// noticed.
FaxCoverSheetFields sampleFields()
{
    return {{"to_company", "宛先商事"}, {"to_department", ""},   {"to_name", ""},           {"to_fax", "03-1111-2222"},
            {"from_company", "自社"},   {"from_department", ""}, {"from_name", "佐藤"},     {"from_tel", ""},
            {"from_fax", ""},           {"subject", "見積書"},   {"body", "  よろしく\n\n"}};
}
} // namespace

class TestFaxApi : public QObject {
    Q_OBJECT
    FakeHub hub;
    // Optional so that init() can put a new session in place for each row and cleanupTestCase()
    // can end the last one while the hub still exists.
    std::optional<TestSession> session;

private slots:
    void initTestCase() { QVERIFY(hub.start()); }
    void cleanupTestCase() { session.reset(); }
    void init()
    {
        TestEnv::reset();
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("T"), 1);
        hub.clearRoutes();
        // Cleared last, so that lastRequest() does not hand a test something recorded up to this
        // point.
        hub.clearRequests();
    }

    // An empty error column marks a row whose call must succeed; otherwise it holds the message of
    // the expected exception.
    void sender_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QString>("error");
        QTest::newRow("can send") << 200 << QByteArray(R"({"phone_number":"0312345678","can_send":true})")
                                  << "0312345678" << true << "";
        // can_send counts when it is the JSON value true. The text "true" and the number 1 both
        // give false, yet the call itself succeeds.
        QTest::newRow("string true") << 200 << QByteArray(R"({"can_send":"true"})") << "" << false << "";
        QTest::newRow("number one") << 200 << QByteArray(R"({"phone_number":"03","can_send":1})") << "03" << false
                                    << "";
        QTest::newRow("null number") << 200 << QByteArray(R"({"phone_number":null,"can_send":true})") << "" << true
                                     << "";
        QTest::newRow("500") << 500 << QByteArray("{}") << "" << false << "発信元番号を取得できませんでした";
        // A list is valid JSON of the wrong shape and is refused with the same sentence as the
        // 500.
        QTest::newRow("list") << 200 << QByteArray("[]") << "" << false << "発信元番号を取得できませんでした";
    }
    void sender()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, number);
        QFETCH(bool, canSend);
        QFETCH(QString, error);
        hub.on("GET", "/api/fax/rooms/42/sender").reply(status, body);
        try {
            const FaxSenderNumber sender = TestEnv::await(FaxSendApi::fetchRoomSender(42));
            QVERIFY(error.isEmpty());
            // value_or() makes a missing number equal to an empty one, which is what the rows with
            // no number or a null one expect.
            QCOMPARE(sender.phoneNumber.value_or(QString()), number);
            QCOMPARE(sender.canSend, canSend);
        } catch (const FaxSendException &e) {
            QCOMPARE(e.message(), error);
            QVERIFY(!e.code());
        }
        // Reached after an answer and after a refusal alike, so the headers are checked in both
        // cases.
        const RecordedRequest r = hub.lastRequest();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer T"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    }

    // Counterpart of the "list" row above: a body that cannot be parsed at all must surface as
    // some other exception than FaxSendException. The first check establishes that the call fails,
    // the second looks at the type.
    void senderHtmlPropagates()
    {
        hub.on("GET", "/api/fax/rooms/42/sender").reply(200, "<html>");
        QVERIFY(TestEnv::awaitError(FaxSendApi::fetchRoomSender(42)).has_value());
        try {
            TestEnv::await(FaxSendApi::fetchRoomSender(42));
        } catch (const FaxSendException &) {
            QFAIL("a body that is not JSON is no fax refusal");
        } catch (...) {}
    }

    void sendShape_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("named") << "見積書.pdf" << QStringList{"chat_room_id", "callee_phonenumber", "name", "file"};
        // An empty name leaves the whole part out instead of sending an empty one.
        QTest::newRow("no name") << "" << QStringList{"chat_room_id", "callee_phonenumber", "file"};
    }
    void sendShape()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, parts);
        hub.on("POST", "/api/fax/send").reply(201, "{}");
        // The explicit size keeps the zero byte in the middle; a length taken from the C string
        // would stop after 9 bytes. The 20 bytes are the 19 written here plus the literal's
        // closing zero.
        const QByteArray pdf("%PDF-1.4\n\x00\x01\xff binary", 20);
        TestEnv::await(FaxSendApi::sendFax(42, QStringLiteral("0312345678"), pdf, name));
        const RecordedRequest r = hub.lastRequest();
        QVERIFY(r.isMultipart());
        QCOMPARE(partNames(r), parts);
        QCOMPARE(r.multipartPart("chat_room_id")->data, QByteArray("42"));
        QCOMPARE(r.multipartPart("callee_phonenumber")->data, QByteArray("0312345678"));
        const auto file = *r.multipartPart("file");
        // The file part is called fax.pdf in both rows; the user's document name travels in the
        // separate name part.
        QCOMPARE(*file.fileName, QStringLiteral("fax.pdf"));
        QCOMPARE(file.contentType, QByteArray("application/pdf"));
        QCOMPARE(file.data, pdf);
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer T"));
        // A prefix check, because the boundary follows the type. The count after it makes sure
        // that no second Content-Type, such as the JSON one the GET request carries, is sent
        // beside it.
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        QCOMPARE(r.headerValues("Content-Type").size(), 1);
    }

    void sendRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        // For a send, success is 201; a 200 is reported as a failure with the default sentence.
        QTest::newRow("200 is a failure") << 200 << QByteArray() << "FAX を送信できませんでした"
                                          << "";
        QTest::newRow("code and default")
            << 402 << QByteArray(R"({"code":"over_cap","message":"FAX を送信できませんでした"})")
            << "FAX を送信できませんでした"
            << "over_cap";
        QTest::newRow("own message") << 402 << QByteArray(R"({"code":"over_cap","message":"別文"})") << "別文"
                                     << "over_cap";
        // Null and empty differ: null falls back to the default sentence, while the empty text in
        // the next row is passed on as it is. Choosing a sentence for that case is left to the
        // send screen.
        QTest::newRow("null message") << 422 << QByteArray(R"({"message":null})") << "FAX を送信できませんでした"
                                      << "";
        QTest::newRow("empty message") << 422 << QByteArray(R"({"message":""})") << ""
                                       << "";
        QTest::newRow("html") << 500 << QByteArray("<html>error</html>") << "FAX を送信できませんでした"
                              << "";
    }
    void sendRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        hub.on("POST", "/api/fax/send").reply(status, body);
        try {
            TestEnv::await(FaxSendApi::sendFax(42, QStringLiteral("0312345678"), "pdf", {}));
            QFAIL("the send must fail");
        } catch (const FaxSendException &e) {
            QCOMPARE(e.message(), message);
            // A refusal without a code compares as an empty one.
            QCOMPARE(e.code().value_or(QString()), code);
        }
    }

    void coverDefaults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("subjectMax");
        QTest::addColumn<QString>("company");
        // Covers three rules at once: 30.9 is cut to 30, the blanks around the company are
        // trimmed, and a name of nothing but blanks counts as absent.
        QTest::newRow("fraction cut")
            << 200 << QByteArray(R"({"sender":{"company":" 自社 ","name":"  "},"limits":{"subject_max":30.9}})")
            << false << 30 << "自社";
        // A sender of the wrong type and absent limits are tolerated: no company, and a subject
        // limit of 60.
        QTest::newRow("missing limits") << 200 << QByteArray(R"({"sender":[]})") << false << 60 << "";
        // A limit of the wrong type fails the whole call instead of falling back to 60. The last
        // two columns of a failing row are not read, since the test returns before it.
        QTest::newRow("limit as text") << 200 << QByteArray(R"({"limits":{"subject_max":"30"}})") << true << 0 << "";
        QTest::newRow("500") << 500 << QByteArray("{}") << true << 0 << "";
    }
    void coverDefaults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(int, subjectMax);
        QFETCH(QString, company);
        hub.on("GET", "/api/fax/cover-sheet").reply(status, body);
        if (fails) {
            QVERIFY(TestEnv::awaitError(FaxCoverSheetApi::fetchDefaults()).has_value());
            return;
        }
        const auto defaults = TestEnv::await(FaxCoverSheetApi::fetchDefaults());
        QCOMPARE(defaults.subjectMax, subjectMax);
        // No row sends body_max, so this is the fallback value.
        QCOMPARE(defaults.bodyMax, 400);
        QCOMPARE(defaults.company.value_or(QString()), company);
        QVERIFY(!defaults.name);
    }

    void coverWithoutDocumentIsJson()
    {
        hub.on("POST", "/api/fax/cover-sheet").reply(200, "%PDF-cover");
        const QByteArray pdf = TestEnv::await(FaxCoverSheetApi::create(sampleFields(), std::nullopt, {}));
        QCOMPARE(pdf, QByteArray("%PDF-cover"));
        const RecordedRequest r = hub.lastRequest();
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // QJsonObject sorts its keys, so it can prove the values but not the sending order. That
        // is why the last check searches the raw body.
        const QJsonObject o = r.jsonObject();
        QCOMPARE(o.keys().size(), 11);
        QCOMPARE(o.value("to_department").toString(), QString());
        QCOMPARE(o.value("body").toString(), QStringLiteral("  よろしく\n\n"));
        // The keys go out in the order of the map.
        QVERIFY(r.body.indexOf("\"to_name\"") < r.body.indexOf("\"to_fax\""));
    }

    // With a document the fields go out as form parts: the empty ones are dropped, the others keep
    // their order and the document comes last.
    void coverWithDocumentIsMultipart()
    {
        hub.on("POST", "/api/fax/cover-sheet").reply(200, "%PDF-merged");
        TestEnv::await(FaxCoverSheetApi::create(sampleFields(), QByteArray("%PDF-doc"), QStringLiteral("請求書.PNG")));
        const RecordedRequest r = hub.lastRequest();
        QVERIFY(r.isMultipart());
        QCOMPARE(partNames(r),
                 (QStringList{"to_company", "to_fax", "from_company", "from_name", "subject", "body", "document"}));
        QCOMPARE(r.multipartPart("body")->data, QStringLiteral("  よろしく\n\n").toUtf8());
        const auto document = *r.multipartPart("document");
        // The ending of the given name is replaced even though it is in capitals: PNG becomes pdf.
        QCOMPARE(document.fileName->toUtf8(), QStringLiteral("請求書.pdf").toUtf8());
        QCOMPARE(document.contentType, QByteArray("application/pdf"));
        QCOMPARE(document.data, QByteArray("%PDF-doc"));
    }

    // The name is trimmed first and a blank one becomes "document". An existing pdf ending is kept
    // in its own case; otherwise what follows the last dot is replaced, so "a.b.c" gives
    // "a.b.pdf". A dot at the very start does not begin an ending, hence ".hidden.pdf".
    void pdfFilename_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("pdf caps") << "report.PDF"
                                  << "report.PDF";
        QTest::newRow("jpg") << "scan.jpg"
                             << "scan.pdf";
        QTest::newRow("no dot") << "memo"
                                << "memo.pdf";
        QTest::newRow("leading dot") << ".hidden"
                                     << ".hidden.pdf";
        QTest::newRow("last dot") << "a.b.c"
                                  << "a.b.pdf";
        QTest::newRow("blank") << "  "
                               << "document.pdf";
        QTest::newRow("trimmed") << " x.pdf "
                                 << "x.pdf";
    }
    void pdfFilename()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(FaxCoverSheetApi::pdfFilename(name), file);
    }

    void coverRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("first field") << QByteArray(R"({"errors":{"to_fax":["番号が不正"],"x":["y"]}})") << "番号が不正";
        // An errors object with entries decides the outcome even when it yields no text: the
        // message "m" is ignored in favour of the default sentence. An empty errors object, two
        // rows further down, lets the message through.
        QTest::newRow("empty list wins over message")
            << QByteArray(R"({"errors":{"x":[]},"message":"m"})") << "送付状を作成できませんでした";
        QTest::newRow("not a list") << QByteArray(R"({"errors":{"x":"t"}})") << "送付状を作成できませんでした";
        QTest::newRow("message") << QByteArray(R"({"message":"m"})") << "m";
        QTest::newRow("empty errors uses message") << QByteArray(R"({"errors":{},"message":"m"})") << "m";
        QTest::newRow("html") << QByteArray("<html>") << "送付状を作成できませんでした";
    }
    void coverRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(FaxCoverSheetApi::createRefusal(body), message);
    }

    // An empty document name and an absent one give the same bare title. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    void coverTitle()
    {
        QCOMPARE((FaxCoverSheetResult{{}, QStringLiteral("請求書")}).title(), QStringLiteral("FAX送付状と請求書"));
        QCOMPARE((FaxCoverSheetResult{{}, QString()}).title(), QStringLiteral("FAX送付状"));
        QCOMPARE((FaxCoverSheetResult{{}, std::nullopt}).title(), QStringLiteral("FAX送付状"));
    }
};

APP_TEST(TestFaxApi);

#include "test_fax_api.moc"
