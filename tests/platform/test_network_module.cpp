#include "test_env.h"
#include "test_registry.h"

#include "fake_hub/fake_hub.h"
#include "fake_network_reachability.h"

#include "base/app_exception.h"
#include "platform/http_client.h"
#include "platform/network_module.h"
#include "platform/network_reachability.h"
#include "platform/secure_store.h"
#include "platform/web_socket.h"
#include "platform/websocket_open.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {
void useModuleAt(const QString &path)
{
    NetworkModule::resetForTests();
    NetworkModule::setFactory(NetworkModule::moduleFactory(path), NetworkModule::modulePreload(path));
}
} // namespace

// The network (HTTP, WebSockets, reachability, the credential store) comes from the module the
// application loads after its first frame; this executable loads it the same way.
class TestNetworkModule : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        NetworkModule::resetForTests();
    }
    void cleanup()
    {
        // The module every other test of this process uses.
        TestEnv::useNetworkBackend();
        NetworkModule::resetForTests();
    }

    // The application's own module: a streamed upload with a file part, and a WebSocket that
    // carries its headers and frames both ways and reports the peer's close code.
    void theModuleCarriesRequestsAndWebSockets()
    {
        useModuleAt(QStringLiteral(APP_NETWORK_MODULE_PATH));
        FakeHub hub;
        QVERIFY(hub.start());
        hub.on("POST", "/upload").reply(201, R"({"ok":true})");

        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("file content");
        file.flush();
        StreamedMultipartBody body;
        body.addField(QStringLiteral("note"), QStringLiteral("メモ"));
        QVERIFY(body.addFile(QStringLiteral("file"), QStringLiteral("a.txt"), "text/plain", file.fileName()));
        HttpRequest request;
        request.method = "POST";
        request.url = hub.url(QStringLiteral("/upload"));
        body.attachTo(request);
        const HttpResponse response = TestEnv::await(HttpClient::send(request));
        QCOMPARE(response.status, 201);
        const QByteArray sent = hub.lastRequest().body;
        QVERIFY2(sent.contains("name=\"note\"\r\n\r\n" + QStringLiteral("メモ").toUtf8()), sent.constData());
        QVERIFY2(sent.contains("filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nfile content"), sent.constData());
        QVERIFY(hub.lastRequest().header("Content-Type").startsWith("multipart/form-data; boundary="));

        FakeWebSocketEndpoint &endpoint = hub.webSocket(QStringLiteral("/ws"));
        std::unique_ptr<WebSocket> socket(WebSocket::create());
        QVERIFY(socket->inherits("QtWebSocket"));
        TestEnv::await(
            openWebSocket(*socket, hub.webSocketUrl(QStringLiteral("/ws")), {{"Authorization", "Bearer t"}}, 5000));
        QCOMPARE(socket->state(), WebSocket::State::connected);
        QVERIFY(endpoint.waitForConnections(1));
        FakeWebSocketConnection *peer = endpoint.lastConnection();
        QCOMPARE(peer->header("Authorization"), QByteArray("Bearer t"));

        QVERIFY(socket->sendTextMessage(QStringLiteral("こんにちは")) > 0);
        QVERIFY(socket->sendBinaryMessage("\x01\x02") == 2);
        QVERIFY(peer->waitForFrames(2));
        QCOMPARE(peer->texts(), QStringList{QStringLiteral("こんにちは")});
        QCOMPARE(peer->binaries(), QList<QByteArray>{QByteArray("\x01\x02")});

        QSignalSpy texts(socket.get(), &WebSocket::textMessageReceived);
        QSignalSpy binaries(socket.get(), &WebSocket::binaryMessageReceived);
        QSignalSpy ended(socket.get(), &WebSocket::disconnected);
        peer->sendText(QStringLiteral("返事"));
        peer->sendBinary("\x03");
        QTRY_COMPARE(binaries.count(), 1);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.first().first().toString(), QStringLiteral("返事"));
        QCOMPARE(binaries.first().first().toByteArray(), QByteArray("\x03"));
        peer->close(static_cast<QWebSocketProtocol::CloseCode>(4009), QStringLiteral("bye"));
        QVERIFY(ended.wait(5000));
        QCOMPARE(socket->closeCode(), 4009);
        QCOMPARE(socket->state(), WebSocket::State::unconnected);
    }

    // The module's credential store is the OS keychain: with no keychain service to answer (no
    // session bus here), a read fails with the keychain's reason instead of waiting, and SecureStore
    // keeps the secret for the run.
    void theModulesCredentialStoreFailsWithoutAKeychain()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(TestEnv::homeDir()) + "/no-bus");
        useModuleAt(QStringLiteral(APP_NETWORK_MODULE_PATH));
        SecureStore::setBackend(nullptr);
        QSignalSpy failed(&SecureStore::instance(), &SecureStore::failed);
        try {
            TestEnv::await(SecureStore::instance().read(QStringLiteral("k")));
            QFAIL("the read answered");
        } catch (const SecureStoreError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("keychain read failed")), qPrintable(e.message()));
        }
        QCOMPARE(failed.count(), 1);
        TestEnv::await(SecureStore::instance().write(QStringLiteral("k"), QStringLiteral("secret")));
        QCOMPARE(TestEnv::await(SecureStore::instance().read(QStringLiteral("k"))), std::optional<QString>("secret"));
        if (bus.isNull()) {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        } else {
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        }
    }

    void hostAddressKinds_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("kind");
        QTest::newRow("IPv4 loopback") << "127.0.0.1" << int(HostAddressKind::loopback);
        QTest::newRow("IPv4 loopback range") << "127.8.9.10" << int(HostAddressKind::loopback);
        QTest::newRow("IPv6 loopback") << "::1" << int(HostAddressKind::loopback);
        QTest::newRow("IPv4") << "192.0.2.7" << int(HostAddressKind::other);
        QTest::newRow("IPv6") << "2001:db8::1" << int(HostAddressKind::other);
        QTest::newRow("name") << "localhost" << int(HostAddressKind::notAnAddress);
        QTest::newRow("name with digits") << "127.0.0.1.example.org" << int(HostAddressKind::notAnAddress);
        QTest::newRow("empty") << "" << int(HostAddressKind::notAnAddress);
    }
    void hostAddressKinds()
    {
        QFETCH(QString, host);
        QFETCH(int, kind);
        useModuleAt(QStringLiteral(APP_NETWORK_MODULE_PATH));
        QCOMPARE(int(NetworkModule::backend().hostAddressKind(host)), kind);
    }

    // However many wait for the module at once, it is loaded once, on a worker thread, and the
    // UI thread goes on meanwhile; the backend is made once, on the UI thread.
    void oneLoadServesEveryWaiter()
    {
        // A backend that makes nothing, for counting how the module is loaded.
        FakeNetworkBackend idle;
        auto release = std::make_shared<QSemaphore>();
        auto preloads = std::make_shared<std::atomic<int>>(0);
        std::atomic<QThread *> preloadThread = nullptr;
        int made = 0;
        QThread *factoryThread = nullptr;
        NetworkModule::setFactory(
            [&](QString *) -> NetworkBackend * {
                ++made;
                factoryThread = QThread::currentThread();
                return &idle;
            },
            [release, preloads, &preloadThread] {
                ++*preloads;
                preloadThread = QThread::currentThread();
                release->acquire();
            });
        int done = 0;
        QList<NetworkBackend *> served;
        auto wait = [&]() -> QCoro::Task<> {
            served << co_await NetworkModule::load();
            ++done;
        };
        auto first = wait();
        auto second = wait();
        auto third = wait();
        QTRY_COMPARE(preloads->load(), 1);
        TestEnv::drainEvents();
        QCOMPARE(done, 0);
        QVERIFY(!NetworkModule::isLoaded());

        release->release();
        QTRY_COMPARE(done, 3);
        QCOMPARE(served, QList<NetworkBackend *>(3, &idle));
        QCOMPARE(preloads->load(), 1);
        QCOMPARE(made, 1);
        QVERIFY(preloadThread.load() != QThread::currentThread());
        QCOMPARE(factoryThread, QThread::currentThread());
        QCOMPARE(&NetworkModule::backend(), static_cast<NetworkBackend *>(&idle));
    }

    // A module that cannot be loaded: every request, WebSocket and credential-store call fails
    // with the reason in Japanese (the secrets then live for the run only), and reachability
    // says "other", as on a machine without a reachability source.
    void aMissingModuleFailsEveryUseAndSaysWhy()
    {
        useModuleAt(QStringLiteral("/nonexistent/fernio-network.so"));
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:1/x"));
        const auto sent = TestEnv::awaitError(HttpClient::send(request));
        const QString reason = NetworkModule::failure();
        QVERIFY2(reason.startsWith(QStringLiteral("通信モジュールを読み込めませんでした")), qPrintable(reason));
        QVERIFY(sent && sent->contains(reason));

        std::unique_ptr<WebSocket> socket(WebSocket::create());
        try {
            TestEnv::await(openWebSocket(*socket, QUrl(QStringLiteral("ws://127.0.0.1:1/ws")), {}, 5000));
            QFAIL("the socket opened");
        } catch (const WebSocketOpenError &e) {
            QVERIFY(!e.timedOut());
            QCOMPARE(e.message(), reason);
        }

        SecureStore::setBackend(nullptr);
        QSignalSpy failed(&SecureStore::instance(), &SecureStore::failed);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, TestEnv::await(SecureStore::instance().read(QStringLiteral("k"))));
        TestEnv::await(SecureStore::instance().write(QStringLiteral("k"), QStringLiteral("secret")));
        QCOMPARE(TestEnv::await(SecureStore::instance().read(QStringLiteral("k"))), std::optional<QString>("secret"));
        QCOMPARE(failed.count(), 1);

        QCOMPARE(NetworkReachability::instance().kinds(), QStringList{QStringLiteral("other")});
    }

    // The failure kinds carry the names the log lines and error texts give them.
    void codeNamesAreTheKindsNames()
    {
        QCOMPARE(NetworkError::codeName(NetworkError::HostNotFoundError), QStringLiteral("HostNotFoundError"));
        QCOMPARE(NetworkError::codeName(NetworkError::ProtocolFailure), QStringLiteral("ProtocolFailure"));
        QCOMPARE(NetworkError::codeName(static_cast<NetworkError::Code>(7777)), QStringLiteral("7777"));
        const NetworkError error(NetworkError::TimeoutError, "GET",
                                 QUrl(QStringLiteral("https://hub.example:8443/a?t=1")));
        QCOMPARE(error.message(), QStringLiteral("GET hub.example:8443 failed (TimeoutError)"));
    }
};

APP_TEST(TestNetworkModule);

#include "test_network_module.moc"
