/*
 * Runs ChatApiService calls against a fake hub on loopback and checks the conventions they share:
 * where the bearer token goes, which URLs are fetched, how uploads are encoded, and how failures
 * are worded for the user. A typical test scripts a route on the fixture's hub, runs the call
 * through outcome() or TestEnv::await(), then compares the result with the request the hub
 * recorded. A second hub plays the foreign origin, so a token or request that goes astray shows up
 * there. Both hubs are reset before each test row, because many checks count requests from zero.
 */
#include "test_registry.h"

#include "chat_api_fixture.h"

#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ChatApiTest;

namespace {
// An account operation whose result does not matter here, only how it fails.
template <typename T>
QCoro::Task<> accountCall(QCoro::Task<T> task)
{
    // The value is dropped, but an exception from the task passes on to whoever awaits this
    // wrapper, so the failure stays visible. The task has to be moved because QCoro tasks cannot
    // be copied.
    co_await std::move(task);
}
} // namespace

// Qt Test runs the private slots as tests, calling a matching _data slot first to fill the table
// and then init() before each row. The tables are therefore built before the reset for their first
// row, and their calls are stored as lambdas that run later, in the test body.
class TestChatApiConventions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // If either hub fails to start, Qt Test skips the test functions, so the tests can rely on
        // both hubs being up.
        QVERIFY(fixture.start());
        QVERIFY(other.start());
    }
    void init()
    {
        // The second hub is not part of the fixture and needs its own clearing. Otherwise a
        // catch-all route from an earlier row could still answer here, and requestCount() would
        // include old requests.
        fixture.reset();
        other.clearRoutes();
        other.clearRequests();
    }
    void cleanupTestCase() { fixture.finish(); }

    // ---- the bearer token ------------------------------------------------------------------

    void tokenHeader_data()
    {
        QTest::addColumn<QVariant>("token"); // null: signed out
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<QByteArray>("authorization"); // empty: no header at all
        // One call for each way of sending: a JSON request, a raw download and a multipart upload.
        // The header rule has to hold for all three.
        const auto json = call([] { return ChatApiService::fetchRooms(); });
        const auto download = call([] { return ChatApiService::downloadAttachmentBytes("p"); });
        const auto upload = call([] { return ChatApiService::uploadRoomIcon(1, "x", "a.png"); });
        QTest::newRow("token, JSON request") << QVariant("t") << json << QByteArray("Bearer t");
        QTest::newRow("token, download") << QVariant("t") << download << QByteArray("Bearer t");
        QTest::newRow("token, upload") << QVariant("t") << upload << QByteArray("Bearer t");
        QTest::newRow("no token, JSON request") << QVariant() << json << QByteArray();
        QTest::newRow("no token, download") << QVariant() << download << QByteArray();
        QTest::newRow("no token, upload") << QVariant() << upload << QByteArray();
        // An empty token counts as held; HTTP drops the blank after "Bearer" from the header value.
        QTest::newRow("empty token counts as held") << QVariant("") << json << QByteArray("Bearer");
    }
    void tokenHeader()
    {
        QFETCH(QVariant, token);
        QFETCH(ApiCall, call);
        QFETCH(QByteArray, authorization);
        // A null QVariant signs the session out, while QVariant("") holds a value and signs in
        // with an empty token. That difference separates the "no token" rows from the last one.
        fixture.session->signIn(token.isNull() ? std::nullopt : std::optional<QString>(token.toString()));
        // One catch-all answer suits the three calls: the room list needs 'rooms', the icon upload
        // reads 'icon_url' and the download takes the body as plain bytes. The outcome itself is
        // ignored, since this test looks at the request alone.
        fixture.hub.onPrefix("*", "/").reply(200, q("{'rooms': [], 'icon_url': ''}"));
        outcome(call);
        const auto r = fixture.hub.lastRequest();
        QVERIFY(r.isValid());
        // Presence is checked apart from the value because a missing header also reads as an empty
        // byte array. For the empty token the header must be there with the value "Bearer"; for a
        // null token it must be absent.
        QCOMPARE(r.hasHeader("Authorization"), !authorization.isEmpty() || !token.isNull());
        QCOMPARE(r.header("Authorization"), authorization);
    }

    void imageHeadersGoToTheHubOnly_data()
    {
        // The token belongs to the hub's exact origin. Sharing just the host is not enough, as the
        // rows with another port and with https show, and a relative URL, which names no origin,
        // gets no token either.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("hub origin") << "HUB/api/image/a.png" << true;
        QTest::newRow("another port") << "OTHER/api/image/a.png" << false;
        QTest::newRow("hub host, https") << "https://127.0.0.1/api/image/a.png" << false;
        QTest::newRow("another host") << "https://cdn.example.com/a.png" << false;
        QTest::newRow("host with the hub's name as prefix") << "http://127.0.0.1.example.com/a.png" << false;
        QTest::newRow("relative") << "/api/image/a.png" << false;
    }
    void imageHeadersGoToTheHubOnly()
    {
        QFETCH(QString, url);
        QFETCH(bool, withToken);
        url.replace("HUB", fixture.hub.baseUrl()).replace("OTHER", other.baseUrl());
        const auto headers = ChatApiService::imageHeadersFor(QUrl(url));
        // HttpResponse is borrowed here for its header lookup over the returned list; nothing is
        // sent.
        HttpResponse asResponse;
        asResponse.headers = headers;
        QCOMPARE(asResponse.header("Accept"), QByteArray("application/json"));
        QCOMPARE(asResponse.hasHeader("Authorization"), withToken);
        QVERIFY(!asResponse.hasHeader("Content-Type"));
    }

    void imagesOnOtherHostsLoadWithoutTheToken()
    {
        // fetchBytes() may load from a foreign host, unlike downloadAttachmentFromUrl(). The
        // counts below show that the image came straight from that host, without passing through
        // the hub, and that the token stayed behind.
        other.on("GET", "/avatar.png").reply(200, "AVATAR");
        QCOMPARE(outcome(call([this] { return ChatApiService::fetchBytes(other.url("/avatar.png")); })),
                 QStringLiteral("bytes:AVATAR"));
        QCOMPARE(other.requestCount(), 1);
        QVERIFY(!other.lastRequest().hasHeader("Authorization"));
        QCOMPARE(fixture.hub.requestCount(), 0);
    }

    void redirectToAnotherOriginIsNotFollowed()
    {
        fixture.hub.on("GET", "/api/files/download/x")
            .reply(FakeAnswer(302, "").header("Location", other.url("/steal").toEncoded()));
        // The foreign hub would answer anything, so a followed redirect would succeed with
        // "STOLEN" and be noticed. Instead the 302 itself has to surface as the error, with no
        // request reaching the other origin.
        other.onPrefix("*", "/").reply(200, "STOLEN");
        const QString result = outcome(call([] { return ChatApiService::downloadAttachmentBytes("x"); }));
        QCOMPARE(result, "ApiException 302: " + generic());
        QCOMPARE(other.requestCount(), 0);
    }

    void redirectWithinTheHubIsFollowed()
    {
        fixture.hub.on("GET", "/api/files/download/x")
            .reply(FakeAnswer(302, "").header("Location", fixture.hub.url("/storage/x").toEncoded()));
        fixture.hub.on("GET", "/storage/x").reply(FakeAnswer::text(200, "FILE", "application/octet-stream"));
        QCOMPARE(outcome(call([] { return ChatApiService::downloadAttachmentBytes("x"); })),
                 QStringLiteral("bytes:FILE"));
        // Two requests mean the redirect was followed, so lastRequest() is the second one. The
        // header checks below thus prove that the token and the client's own headers survive the
        // hop.
        QCOMPARE(fixture.hub.requestCount(), 2);
        QCOMPARE(fixture.hub.lastRequest().header("Authorization"), QByteArray("Bearer ") + token());
        // The client names itself and asks for Japanese, not Qt's "Mozilla/5.0" and "en,*".
        QCOMPARE(fixture.hub.lastRequest().header("User-Agent"), HubRequest::userAgent().toUtf8());
        // The prefix is put together here from Brand and AppVariant, so this check does not depend
        // on HubRequest::userAgent() as the one above does.
        QVERIFY(fixture.hub.lastRequest()
                    .header("User-Agent")
                    .startsWith(
                        (Brand::valueName(Brand::current()) + QLatin1Char('-') + AppVariant::currentName()).toUtf8()));
        QCOMPARE(fixture.hub.lastRequest().header("Accept-Language"), QByteArray("ja"));
    }

    // ---- attachment URLs -------------------------------------------------------------------

    void downloadFromUrlAcceptsHubUrlsOnly_data()
    {
        // An accepted URL supplies just its path and query; the request itself goes to the
        // configured hub. That is why the rows with https or port 1 still arrive at the running
        // fake hub as /storage/x.png. The accepted rows have paths under /storage/ or
        // /api/files/download/.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("target"); // empty: refused, nothing sent
        QTest::newRow("hub URL with query")
            << "HUB/storage/x.png?v=2&t=a%2Bb" << QByteArray("/storage/x.png?v=2&t=a%2Bb");
        QTest::newRow("hub host under https") << "https://127.0.0.1/storage/x.png" << QByteArray("/storage/x.png");
        QTest::newRow("hub host, another port") << "http://127.0.0.1:1/storage/x.png" << QByteArray("/storage/x.png");
        QTest::newRow("file download path") << "/api/files/download/a.pdf" << QByteArray("/api/files/download/a.pdf");
        // The query contains /storage/ but the path is /api/me, so the prefix must be matched
        // against the path alone.
        QTest::newRow("hub path outside the files") << "HUB/api/me?x=/storage/" << QByteArray();
        // The prefix match is case-sensitive, and the closing slash is part of the prefix, which
        // is what keeps /storagex/ in the next row out.
        QTest::newRow("file prefix in another case") << "/STORAGE/x.png" << QByteArray();
        QTest::newRow("prefix without its slash") << "/storagex/a.png" << QByteArray();
        // The encoded slash must not count as the slash of the prefix: decoded, this path reads
        // /storage/../api/me and would lead to /api/me.
        QTest::newRow("encoded slash before api") << "/storage%2F..%2Fapi/me" << QByteArray();
        QTest::newRow("relative without a slash") << "storage/x.png" << QByteArray("/storage/x.png");
        QTest::newRow("fragment dropped") << "/storage/x.png#top" << QByteArray("/storage/x.png");
        QTest::newRow("another host") << "https://elsewhere.test/storage/x.png?v=2" << QByteArray();
        // A reference starting with two slashes names a host of its own, so it must not be taken
        // for a path on the hub.
        QTest::newRow("network-path reference") << "//elsewhere.test/storage/x.png" << QByteArray();
        QTest::newRow("host with the hub's name as prefix") << "https://127.0.0.1.evil.test/x" << QByteArray();
        // This path starts with an accepted prefix but resolves to /api/me. The next rows spell
        // the same climb with encoded dots, encoded slashes and a backslash, so a check for a
        // literal "/../" would not be enough.
        QTest::newRow("dot-dot segment") << "/storage/../api/me" << QByteArray();
        QTest::newRow("encoded dot-dot") << "/storage/%2e%2e/api/me" << QByteArray();
        QTest::newRow("dot-dot with encoded slash") << "/storage/..%2F..%2Fapi/me" << QByteArray();
        QTest::newRow("dot-dot with backslash") << "/storage/..\\api/me" << QByteArray();
        // A single dot is refused as well, although it would resolve to the harmless
        // /storage/x.png.
        QTest::newRow("single dot segment") << "/storage/./x.png" << QByteArray();
        QTest::newRow("hub URL with dot-dot") << "HUB/storage/../../api/me" << QByteArray();
        QTest::newRow("other scheme") << "ftp://127.0.0.1/storage/x.png" << QByteArray();
        QTest::newRow("script") << "javascript:alert(1)" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("host only") << "HUB" << QByteArray();
    }
    void downloadFromUrlAcceptsHubUrlsOnly()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, target);
        url.replace("HUB", fixture.hub.baseUrl());
        // The hub would answer any path, so a URL that wrongly got through would show as
        // "bytes:DATA" and not as some other error that looks like a refusal.
        fixture.hub.onPrefix("*", "/").reply(FakeAnswer::text(200, "DATA", "application/octet-stream"));
        const QString result = outcome(call([url] { return ChatApiService::downloadAttachmentFromUrl(url); }));
        if (target.isEmpty()) {
            QCOMPARE(result, "AppException: " + generic());
            // The refusal has to come before anything is sent; an error after a request would
            // already have exposed the token to the wrong path.
            QCOMPARE(fixture.hub.requestCount(), 0);
            return;
        }
        QCOMPARE(result, QStringLiteral("bytes:DATA"));
        QCOMPARE(fixture.hub.lastRequest().target, target);
        QCOMPARE(fixture.hub.lastRequest().header("Authorization"), QByteArray("Bearer ") + token());
    }

    void imageProxyUrlIsOneSegment()
    {
        // The slashes are encoded along with the blank, so "rooms/5/a b.png" becomes the single
        // segment rooms%2F5%2Fa%20b.png after /api/image/, not three segments.
        QCOMPARE(ChatApiService::imageProxyUrl("rooms/5/a b.png"),
                 fixture.hub.baseUrl() + QStringLiteral("/api/image/rooms%2F5%2Fa%20b.png"));
    }

    // ---- uploads ---------------------------------------------------------------------------

    void uploadParts_data()
    {
        // The content type and the attachment type both follow from the name's ending, whatever
        // its case: .JPG gives image/jpeg and "image", .PDF gives application/pdf and "pdf". Other
        // endings, or none, fall back to application/octet-stream and "file".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("sentName"); // the filename parameter as on the wire
        QTest::addColumn<QString>("attachmentType");
        QTest::newRow("upper-case JPG") << "写真.JPG" << QByteArray("image/jpeg") << "写真.JPG"
                                        << "image";
        QTest::newRow("jpeg") << "a.jpeg" << QByteArray("image/jpeg") << "a.jpeg"
                              << "image";
        QTest::newRow("png") << "a.png" << QByteArray("image/png") << "a.png"
                             << "image";
        QTest::newRow("gif") << "a.gif" << QByteArray("image/gif") << "a.gif"
                             << "image";
        QTest::newRow("webp") << "a.WebP" << QByteArray("image/webp") << "a.WebP"
                              << "image";
        QTest::newRow("upper-case PDF") << "x.PDF" << QByteArray("application/pdf") << "x.PDF"
                                        << "pdf";
        QTest::newRow("text") << "a.txt" << QByteArray("application/octet-stream") << "a.txt"
                              << "file";
        QTest::newRow("no ending") << "png" << QByteArray("application/octet-stream") << "png"
                                   << "file";
        // A raw quote would end the quoted filename parameter early, so it travels as %22. The
        // ending is still recognised as png.
        QTest::newRow("quotes escaped") << "say \"hi\".png" << QByteArray("image/png") << "say %22hi%22.png"
                                        << "image";
        // The line breaks are removed and the rest of the name is kept, so the text after them
        // stays inside the filename. What follows the last dot is then no longer "png", hence the
        // fallback type.
        QTest::newRow("line breaks cannot add headers")
            << "a.png\r\nX-Injected: 1\r\n\r\nbody" << QByteArray("application/octet-stream")
            << "a.pngX-Injected: 1body"
            << "file";
        QTest::newRow("directories dropped")
            << "/home/u/docs/report.pdf" << QByteArray("application/pdf") << "report.pdf"
            << "pdf";
        // Backslashes count as directory separators too, on whichever platform the test runs.
        QTest::newRow("windows directories dropped") << "C:\\Users\\u\\a.png" << QByteArray("image/png") << "a.png"
                                                     << "image";
    }
    void uploadParts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, sentName);
        QFETCH(QString, attachmentType);
        fixture.hub.on("POST", "/api/chat/5/upload").reply(201, q("{'file_url': 'u', 'file_path': 'p'}"));
        ChatUploadFile file;
        file.name = name;
        file.size = 5;
        // The length is given explicitly because the data starts with a zero byte, where a plain C
        // string would end. The CR LF and the 0xff byte check that the multipart body carries
        // binary data unchanged.
        file.bytes = QByteArray("\x00\x01\r\n\xff", 5);
        QCOMPARE(outcome(call([file] { return ChatApiService::uploadChatFile(file, 5); })),
                 q("{'file_url':'u','file_path':'p'}"));

        const auto r = fixture.hub.lastRequest();
        const auto parts = r.multipartParts();
        QCOMPARE(parts.size(), 1);
        const auto &part = parts.front();
        QCOMPARE(part.name, QStringLiteral("file"));
        // The fallback text makes a part without a filename fail the comparison, where
        // dereferencing the empty optional would be undefined.
        QCOMPARE(part.fileName.value_or("<none>"), sentName);
        QCOMPARE(part.contentType, contentType);
        QCOMPARE(part.headers.size(), 2); // Content-Disposition and Content-Type, nothing smuggled in
        QCOMPARE(part.data, QByteArray("\x00\x01\r\n\xff", 5));
        // The original name goes in here, not the cleaned one, so the type guess has to cope with
        // directories, quotes and line breaks by itself.
        QCOMPARE(ChatApiService::guessAttachmentType(name), attachmentType);
    }

    void uploadFromPath()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("doc.pdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 data");
        // Closing flushes QFile's buffer; the upload opens the file separately and could otherwise
        // read it empty.
        f.close();
        fixture.hub.on("POST", "/api/chat/5/upload").reply(200, q("{'file_url': 'u'}"));
        // The bytes are left unset, so the content has to come from the path. The size of 13
        // matches the text written above: 8 for "%PDF-1.4", 1 for the blank and 4 for "data".
        ChatUploadFile file;
        file.name = "doc.pdf";
        file.size = 13;
        file.path = dir.filePath("doc.pdf");
        QCOMPARE(outcome(call([file] { return ChatApiService::uploadChatFile(file, 5); })), q("{'file_url':'u'}"));
        const auto part = fixture.hub.lastRequest().multipartPart("file");
        QVERIFY(part);
        QCOMPARE(part->data, QByteArray("%PDF-1.4 data"));
        QCOMPARE(part->contentType, QByteArray("application/pdf"));
    }

    void unreadableFileIsNotSent_data()
    {
        QTest::addColumn<bool>("withPath");
        QTest::newRow("neither bytes nor path") << false;
        QTest::newRow("path that does not exist") << true;
    }
    void unreadableFileIsNotSent()
    {
        QFETCH(bool, withPath);
        ChatUploadFile file;
        file.name = "a.png";
        if (withPath) {
            // The directory is missing as well as the file, so opening it must fail. Without a
            // path the file has no source at all, and both cases must end in the same sentence.
            file.path = TestEnv::homeDir() + "/missing/a.png";
        }
        const QString result = outcome(call([file] { return ChatApiService::uploadChatFile(file, 5); }));
        QCOMPARE(result, QStringLiteral("AppException: ファイルを読み込めませんでした"));
        // The file is read before the request goes out, so the hub must not see even an empty
        // upload.
        QCOMPARE(fixture.hub.requestCount(), 0);
    }

    void roomIconPart()
    {
        fixture.hub.on("POST", "/api/chat/room/5/icon").reply(200, q("{'icon_url': 'https://hub/i.png'}"));
        QCOMPARE(outcome(call([] { return ChatApiService::uploadRoomIcon(5, "PNGDATA", "アイコン.png"); })),
                 QStringLiteral("https://hub/i.png"));
        const auto part = fixture.hub.lastRequest().multipartPart("icon");
        QVERIFY(part);
        QCOMPARE(part->fileName, std::optional<QString>("アイコン.png"));
        // The icon part is sent as application/octet-stream although its name ends in .png, unlike
        // a chat file, whose type follows from its ending.
        QCOMPARE(part->contentType, QByteArray("application/octet-stream"));
        QCOMPARE(part->data, QByteArray("PNGDATA"));
    }

    void attachmentFromUpload()
    {
        const auto answer =
            ChatJson::Json::parse(q("{'file_url': 'https://hub/f/1', 'file_path': 'rooms/5/1.pdf'}").toStdString());
        // The URL and path come from the hub's answer, the name and size from the caller, and the
        // type from the name's ending, so "見積.PDF" gives "pdf".
        const auto a = ChatApiService::attachmentFromUpload(answer, "見積.PDF", 2048);
        QCOMPARE(json::dump(a.toRequestJson()),
                 q("{'url':'https://hub/f/1','path':'rooms/5/1.pdf','name':'見積.PDF','size':2048,'type':'pdf'}"));
        // With an empty answer the two missing fields differ: the URL becomes an empty text, the
        // path null.
        const auto bare = ChatApiService::attachmentFromUpload(ChatJson::Json::object(), "a.txt", 1);
        QCOMPARE(json::dump(bare.toRequestJson()), q("{'url':'','path':null,'name':'a.txt','size':1,'type':'file'}"));
    }

    // A file whose connection drops before the end of its body must never be handed over (and
    // saved) as if it were whole: the caller gets the offline sentence. The hub sends the head
    // and the first bytes; once the client has read them (or at once, with the close right
    // behind them), the connection drops. The chunked body goes out in chunks of 16 bytes, 22 on
    // the wire with their framing.
    void downloadCutShortIsAFailure_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("wireBytes");
        QTest::addColumn<int>("readBytes"); // -1: the close follows the bytes at once
        QTest::newRow("content-length, cut after 30 of 64 bytes") << false << 30 << 30;
        QTest::newRow("content-length, one byte short") << false << 63 << 63;
        // A full chunk is "10", CR LF, 16 bytes and CR LF, which makes 22 on the wire. Of 30 wire
        // bytes, 8 belong to the second chunk: 4 of framing and 4 of data. The client can thus
        // read 16 + 4 = 20 bytes.
        QTest::newRow("chunked, cut inside a chunk") << true << 30 << 20;
        // 44 wire bytes are exactly two whole chunks, or 32 bytes of data. No chunk is damaged
        // here; the missing final chunk is the sole sign that the body is incomplete.
        QTest::newRow("chunked, cut between chunks") << true << 44 << 32;
        QTest::newRow("content-length, cut with the bytes") << false << 30 << -1;
        QTest::newRow("chunked, cut inside a chunk with the bytes") << true << 30 << -1;
        QTest::newRow("chunked, cut between chunks with the bytes") << true << 44 << -1;
    }
    void downloadCutShortIsAFailure()
    {
        QFETCH(bool, chunked);
        QFETCH(int, wireBytes);
        QFETCH(int, readBytes);
        // A stream left open by an earlier row could satisfy waitForStreaming(1) below before this
        // row's request arrives, and the cut might then hit the wrong connection.
        while (fixture.hub.streamingCount() > 0) {
            fixture.hub.cutStream(); // a late second ask of an earlier case
        }
        QByteArray file;
        for (int i = 0; i < 64; ++i) {
            file += char('A' + i % 26);
        }
        FakeAnswer answer = FakeAnswer::text(200, file, "application/octet-stream");
        if (chunked) {
            answer.chunked();
        }
        // A path of its own: Qt may ask again on its own after the drop.
        const QString path = QStringLiteral("cut-") + QString::number(++m_case) + QStringLiteral(".bin");
        fixture.hub.on("GET", QStringLiteral("/api/files/download/") + path).reply(answer.streamed());
        // The counter is shared with the callback so that it stays valid even if a failed check
        // leaves this function while the request is under way.
        auto read = std::make_shared<qint64>(0);
        // A QCoro task starts running when it is called, not when it is awaited. The request is
        // therefore already on its way while the test drives the hub below.
        auto task =
            ChatApiService::downloadAttachmentBytes(path, [read](const HttpProgress &p) { *read = p.received; });
        QVERIFY(fixture.hub.waitForStreaming(1));
        QCOMPARE(fixture.hub.stream(wireBytes), qint64(wireBytes));
        if (readBytes >= 0) {
            // Waiting for the client's own progress count makes sure the drop comes after the
            // bytes were read. The rows with -1 skip this, so the bytes and the close may reach
            // the client together.
            QTRY_COMPARE(*read, qint64(readBytes));
        }
        fixture.hub.cutStream();
        try {
            const QByteArray bytes = TestEnv::await(std::move(task));
            // Reached when the download returns normally, which would mean a partial file passed
            // for a whole one.
            QFAIL(qPrintable(QStringLiteral("handed over as whole: %1 of 64 bytes").arg(bytes.size())));
        } catch (const NetworkError &e) {
            QCOMPARE(userFacingError(e), UserFacingErrorText::offline());
        }
    }

    // ---- error answers -----------------------------------------------------------------------

    void errorMapping_data()
    {
        // For 422 the 'errors' object comes first, and if it is present but holds no usable text
        // the generic sentence is shown even though 'message' exists. Otherwise 'message' wins,
        // and without one the status picks its own sentence or, as for 402 and 500, the generic
        // one.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("422 first text of the first field")
            << 422 << q("{'errors': {'name': ['A', 'B']}, 'message': 'M'}") << "A";
        // The first field is the first one in the body, not in the alphabet. A parser that sorts
        // its keys would show "A" here.
        QTest::newRow("422 fields in the hub's order")
            << 422 << q("{'errors': {'zeta': ['Z'], 'alpha': ['A']}}") << "Z";
        QTest::newRow("422 empty errors") << 422 << q("{'errors': {}, 'message': 'M'}") << generic();
        QTest::newRow("422 errors not a list") << 422 << q("{'errors': {'a': 'x'}, 'message': 'M'}") << generic();
        QTest::newRow("422 without errors") << 422 << q("{'message': 'M'}") << "M";
        QTest::newRow("404 with message") << 404 << q("{'message': '無い'}") << "無い";
        QTest::newRow("404 html") << 404 << QByteArray("<html>404</html>") << "データが見つかりません";
        QTest::newRow("500 html") << 500 << QByteArray("<!DOCTYPE html><html></html>") << generic();
        QTest::newRow("402 empty") << 402 << QByteArray() << generic();
        // A message that is not a text is turned into one, while null in the 403 row counts as no
        // message.
        QTest::newRow("400 numeric message") << 400 << q("{'message': 12}") << "12";
        QTest::newRow("400 empty") << 400 << QByteArray() << "リクエストが不正です";
        QTest::newRow("401 no message") << 401 << q("{}") << "ログインが必要です";
        QTest::newRow("403 message null") << 403 << q("{'message': null}") << "権限がありません";
        QTest::newRow("413") << 413 << q("[]") << "ファイルサイズが大きすぎます";
        QTest::newRow("503 with message") << 503 << q("{'message': 'メンテナンス中'}") << "メンテナンス中";
    }
    void errorMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The HTML bodies also go out as application/json, so the content type gives the client no
        // hint that they cannot be parsed.
        fixture.hub.on("DELETE", "/api/chat/room/5").reply(FakeAnswer::text(status, body, "application/json"));
        try {
            TestEnv::await(ChatApiService::deleteRoom(5));
            QFAIL("no error");
        } catch (const ApiException &e) {
            QCOMPARE(e.statusCode(), status);
            QCOMPARE(e.message(), message);
            // textForm() carries an "Exception: " prefix that the user must not see;
            // userFacingError() gives the bare message.
            QCOMPARE(e.textForm(), QStringLiteral("Exception: ") + message);
            QCOMPARE(userFacingError(e), message);
        }
    }

    void errorsReachTheUserAsSentences()
    {
        // Three sources of failure: an error code with a sentence of its own, a 200 answer without
        // 'rooms', and a dropped connection. Each must end in a different sentence.
        fixture.hub.on("POST", "/api/chat/rooms/5/calls").reply(403, q("{'code': 'not_member'}"));
        fixture.hub.on("GET", "/api/chat/room").reply(200, q("{}"));
        fixture.hub.on("GET", "/api/chat/dm").drop();
        auto sentence = [](QCoro::Task<> task) {
            try {
                TestEnv::await(std::move(task));
            } catch (const std::exception &e) {
                return userFacingError(e);
            }
            return QStringLiteral("no error");
        };
        QCOMPARE(sentence(ChatApiService::placeRoomCall(5, "0312345678")),
                 QStringLiteral("このルームのメンバーではありません。"));
        // sentence() takes a task without a result, so the call is wrapped in a coroutine that
        // drops the room list. The lambda captures nothing, which matters because the closure is a
        // temporary and may be gone before the coroutine ends.
        QCOMPARE(sentence([]() -> QCoro::Task<> { co_await ChatApiService::fetchRooms(); }()),
                 UserFacingErrorText::generalFallback());
        QCOMPARE(sentence([]() -> QCoro::Task<> { co_await ChatApiService::fetchDmRooms(); }()),
                 UserFacingErrorText::offline());
    }

    // A success status with an answer of the wrong shape is a failure the user is told of in the
    // Japanese sentence of its failure path, never in the parser's English text. Where the
    // operation reads a missing part as empty, "{}" is an answer like any other.
    void malformedAnswersReachTheUserInJapanese_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ApiCall>("call");
        QTest::addColumn<QString>("shown"); // userFacingError of the failure, or "ok: " and the result
        const auto chatFile = call([] {
            ChatUploadFile f;
            f.name = "a.pdf";
            f.size = 3;
            f.bytes = QByteArray("PDF");
            return ChatApiService::uploadChatFile(f, 5);
        });
        const auto roomIcon = call([] { return ChatApiService::uploadRoomIcon(5, "PNG", "a.png"); });
        // The session is looked up through this when the row runs, not when the table is built.
        // accountCall() drops the result, since these rows expect failures.
        const auto emailCheck =
            call([this] { return accountCall(fixture.session->account().userExists("a@example.com")); });
        const auto membership = call([this] { return accountCall(fixture.session->account().fetchMembership()); });
        const QString fallback = UserFacingErrorText::generalFallback();
        QTest::newRow("chat file, a list")
            << QByteArray("POST") << "/api/chat/5/upload" << q("[]") << chatFile << fallback;
        QTest::newRow("chat file, a text")
            << QByteArray("POST") << "/api/chat/5/upload" << q("'saved'") << chatFile << fallback;
        QTest::newRow("chat file, not JSON")
            << QByteArray("POST") << "/api/chat/5/upload" << QByteArray("<html>ok</html>") << chatFile << fallback;
        // An empty object passes for an upload because missing fields are allowed there, whereas
        // the same body for the membership in the last row is a failure.
        QTest::newRow("chat file, without its fields")
            << QByteArray("POST") << "/api/chat/5/upload" << q("{}") << chatFile << "ok: {}";
        QTest::newRow("room icon, a list")
            << QByteArray("POST") << "/api/chat/room/5/icon" << q("[]") << roomIcon << fallback;
        QTest::newRow("room icon, without its URL")
            << QByteArray("POST") << "/api/chat/room/5/icon" << q("{}") << roomIcon << "ok: ";
        QTest::newRow("account, e-mail check, a list")
            << QByteArray("GET") << "/api/users/exists" << q("[]") << emailCheck << fallback;
        QTest::newRow("account, membership, a list")
            << QByteArray("GET") << "/api/me/organization" << q("[]") << membership << fallback;
        QTest::newRow("account, membership, without its fields")
            << QByteArray("GET") << "/api/me/organization" << q("{}") << membership << fallback;
    }
    void malformedAnswersReachTheUserInJapanese()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(ApiCall, call);
        QFETCH(QString, shown);
        fixture.hub.on(method, path).reply(FakeAnswer::text(200, body, "application/json"));
        QString sentence;
        try {
            sentence = QStringLiteral("ok: ") + TestEnv::await(call.run(), 15000);
        } catch (...) {
            // Catching everything and passing on current_exception() keeps the real type, so
            // parser errors are mapped by the same function as the service's own exceptions.
            sentence = userFacingError(std::current_exception());
            // A Latin letter would mean that the parser's English text got through. The check sits
            // in the failure path because a success starts with "ok: ".
            QVERIFY2(!sentence.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(sentence));
        }
        QCOMPARE(sentence, shown);
        // A malformed answer must not make the client ask again.
        QCOMPARE(fixture.hub.requestCount(), 1);
    }

    // ---- channel authorisation -----------------------------------------------------------------

    void authorizeChannelNeverThrows_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("logged");
        QTest::newRow("refused") << "403"
                                 << "ChatApiService.authorizeChannel: broadcasting 認可に失敗 status=403 "
                                    "channel=private-chat.room-7（購読しない）";
        // A 201 is refused even though its body holds an 'auth' value: for this call 200 is the
        // accepted status, unlike the chat upload, where 201 succeeds.
        QTest::newRow("created is not accepted")
            << "201"
            << "ChatApiService.authorizeChannel: broadcasting 認可に失敗 status=201 "
               "channel=private-chat.room-7（購読しない）";
        QTest::newRow("not JSON")
            << "garbage"
            << "ChatApiService.authorizeChannel: 認可リクエストで例外 channel=private-chat.room-7（購読しない）";
        QTest::newRow("network failure")
            << "drop"
            << "ChatApiService.authorizeChannel: 認可リクエストで例外 channel=private-chat.room-7（購読しない）";
    }
    void authorizeChannelNeverThrows()
    {
        QFETCH(QString, answer);
        QFETCH(QString, logged);
        auto &route = fixture.hub.on("POST", "/api/broadcasting/auth");
        if (answer == "403") {
            // The refusals carry a signature on purpose, so the log check at the end has something
            // to find if the body were ever written out.
            route.reply(403, q("{'auth': 'key:secret-signature'}"));
        } else if (answer == "201") {
            route.reply(201, q("{'auth': 'key:secret-signature'}"));
        } else if (answer == "garbage") {
            route.reply(FakeAnswer::text(200, "<html>", "text/html"));
        } else {
            route.drop();
        }
        // The log is shared by the whole process, so it is emptied first; the single line expected
        // below then belongs to this call.
        DebugLogger::instance().clearRecentForTests();
        const auto result = TestEnv::await(ChatApiService::authorizeChannel("1.2", "private-chat.room-7"));
        QVERIFY(!result);
        const auto lines = DebugLogger::instance().recentForTests();
        QCOMPARE(lines.size(), 1);
        // The prefix alone is compared, which leaves room for details after it, such as the text
        // of an exception.
        QVERIFY2(lines.front().startsWith(logged), qPrintable(lines.front()));
        QVERIFY(!DebugLogger::instance().loggedForTests("secret-signature"));
        QVERIFY(!DebugLogger::instance().loggedForTests(token()));
    }

    void authTextForm()
    {
        // A numeric 'auth' is read as its text, so 5 comes back as "5" and is not treated as a
        // failure.
        fixture.hub.on("POST", "/api/broadcasting/auth").reply(200, q("{'auth': 5}"));
        QCOMPARE(TestEnv::await(ChatApiService::authorizeChannel("1.2", "private-x")), std::optional<QString>("5"));
    }

    // Calls overlap on the one client: a slow answer does not hold up another request.
    void callsOverlap()
    {
        // hold() keeps this answer back until release(), so the room list is certain to be pending
        // while the DM list is fetched.
        fixture.hub.on("GET", "/api/chat/room").reply(200, q("{'rooms': [{'id': 1}]}")).hold();
        fixture.hub.on("GET", "/api/chat/dm").reply(200, q("{'dms': [{'id': 2}]}"));
        bool roomsDone = false;
        // The flag is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, whereas captures live in the lambda object, a temporary that is gone once this
        // statement ends.
        auto rooms = [](bool &done) -> QCoro::Task<> {
            co_await ChatApiService::fetchRooms();
            done = true;
        }(roomsDone);
        // Without this wait the DM call might finish before the room request even reached the hub,
        // and the overlap would not be tested.
        QVERIFY(fixture.hub.waitForHeld(1));
        // The DM in the answer has an id but no name, so the placeholder name is shown after it.
        QCOMPARE(outcome(call([] { return ChatApiService::fetchDmRooms(); })), QStringLiteral("2:名無しさん"));
        QVERIFY(!roomsDone);
        fixture.hub.release();
        QTRY_VERIFY(roomsDone);
    }

private:
    Fixture fixture;
    // Counts over all rows, since Qt Test uses one object for the whole run; the first cut
    // download asks for cut-1.bin, the next for cut-2.bin.
    int m_case = 0;
    FakeHub other;
};

APP_TEST(TestChatApiConventions);

#include "test_chat_api_conventions.moc"
