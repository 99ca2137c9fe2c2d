/*
 * Checks how an error becomes a sentence for the user, which errors count as offline, and what is
 * written to the log. The rows carry errors as std::exception_ptr, so API errors, network errors,
 * plain texts and even thrown non-exceptions go through one table. Readable messages are shown,
 * connection failures get a fixed offline sentence, and technical texts are replaced by the
 * caller's fallback or a general sentence. The log receives the raw error, but for network errors
 * without path, query or token.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/app_exception.h"
#include "core/errors/api_exception.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/http_client.h"

#include <QTest>
#include <QUrl>

#include <exception>
#include <optional>
#include <stdexcept>

// Lets Qt Test store these types in a column and fetch them again. The declarations must stand
// outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const QString offline = QStringLiteral("通信できませんでした。電波状況をご確認ください。");
const QString general = QStringLiteral("処理に失敗しました。時間をおいて再度お試しください。");

// An error that can be judged by its text alone, as its type says nothing.
std::exception_ptr text(const char *what) { return std::make_exception_ptr(std::runtime_error(what)); }

std::exception_ptr network(NetworkError::Code code)
{
    // The URL carries a path, a token and a query, so the log test below can look for each of
    // them.
    return std::make_exception_ptr(NetworkError(
        code, "POST", QUrl(QStringLiteral("https://hub.example.jp/api/kiosk/provision/secret-token?key=k1"))));
}
} // namespace

class TestUserFacingError : public QObject {
    Q_OBJECT
private slots:
    void init() { TestEnv::reset(); }

    void sentence_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<std::optional<QString>>("fallback");
        QTest::addColumn<QString>("expected");
        // No fallback from the caller, so the general sentence is expected wherever the message
        // can't be shown.
        const std::optional<QString> none;
        const std::optional<QString> custom = QStringLiteral("送信失敗");

        QTest::newRow("api message, trimmed")
            << std::make_exception_ptr(ApiException(422, QStringLiteral(" 名前は必須です "))) << none
            << QStringLiteral("名前は必須です");
        // The type is decided before the wording: a message from the API is shown as it is, even
        // if its words would otherwise mean offline.
        QTest::newRow("api message that mentions a network failure")
            << std::make_exception_ptr(ApiException(503, QStringLiteral("connection refused by upstream"))) << none
            << QStringLiteral("connection refused by upstream");
        QTest::newRow("api empty message") << std::make_exception_ptr(ApiException(0, QString())) << none << general;
        // Blanks alone count as no message once trimmed, so the fallback takes over.
        QTest::newRow("api blank message, custom fallback")
            << std::make_exception_ptr(ApiException(500, QStringLiteral("  "))) << custom << QStringLiteral("送信失敗");
        QTest::newRow("app exception sentence")
            << std::make_exception_ptr(AppException(QStringLiteral("保存できませんでした"))) << none
            << QStringLiteral("保存できませんでした");
        // The "Exception: " prefix is stripped before the text is judged; left on, it would look
        // like a technical name.
        QTest::newRow("text with the exception prefix")
            << text("Exception: 保存できませんでした") << none << QStringLiteral("保存できませんでした");
        QTest::newRow("plain sentence") << text(" 権限がありません ") << none << QStringLiteral("権限がありません");
        QTest::newRow("app exception without message")
            << std::make_exception_ptr(AppException(QString())) << custom << QStringLiteral("送信失敗");
        QTest::newRow("failed host lookup") << text("Failed host lookup: 'x'") << none << offline;
        QTest::newRow("failed host lookup, upper case") << text("FAILED HOST LOOKUP: 'x'") << none << offline;
        QTest::newRow("network timeout") << network(NetworkError::TimeoutError) << none << offline;
        // The offline sentence wins over the caller's fallback, because it tells the user what to
        // check.
        QTest::newRow("network host not found") << network(NetworkError::HostNotFoundError) << custom << offline;
        // An HTTP protocol failure (an answer that breaks HTTP) is a lost connection too.
        QTest::newRow("http protocol failure") << network(NetworkError::ProtocolFailure) << none << offline;
        // Not each network error means a lost connection; this one gets the general sentence.
        QTest::newRow("network error that is not offline")
            << network(NetworkError::InsecureRedirectError) << none << general;
        // The next rows hold signs of technical text: a stack frame, a URL, an exception name. Any
        // of them hides the whole message.
        QTest::newRow("stack frame") << text("#0 main (file.cpp)") << none << general;
        QTest::newRow("url") << text("https://h/x failed") << none << general;
        QTest::newRow("url, custom fallback") << text("https://h/x failed") << custom << QStringLiteral("送信失敗");
        QTest::newRow("other exception name") << text("FormatException: bad input") << none << general;
        // Readable Japanese inside the text doesn't rescue it, and 87 must not be read as the
        // offline number 8.
        QTest::newRow("errno 87 is technical, not offline")
            << text("OS Error: 無効なパラメーター, errno = 87") << none << general;
        QTest::newRow("errno 8 is offline")
            << text("OS Error: nodename nor servname provided, errno = 8") << none << offline;
        // Not derived from std::exception, yet the thrown text itself can be shown.
        QTest::newRow("thrown text") << std::make_exception_ptr(QStringLiteral("送信できませんでした")) << none
                                     << QStringLiteral("送信できませんでした");
        QTest::newRow("unknown thrown type") << std::make_exception_ptr(42) << custom << QStringLiteral("送信失敗");
        // A null pointer holds nothing to rethrow, so it has to be handled before any attempt to
        // inspect it.
        QTest::newRow("no error") << std::exception_ptr() << none << general;
    }
    void sentence()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(std::optional<QString>, fallback);
        QFETCH(QString, expected);
        QCOMPARE(userFacingError(error, std::nullopt, fallback), expected);
        // std::rethrow_exception must not be given a null pointer, so the "no error" row ends
        // here.
        if (error) {
            // Runs the row through the overload that takes a std::exception and expects the same
            // sentence. The rows that throw a QString or an int land in the empty catch, as that
            // overload can't take them.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                QCOMPARE(userFacingError(e, std::nullopt, fallback), expected);
            } catch (...) {}
        }
    }

    void rawErrorIsLoggedFirst()
    {
        const AppException error(QStringLiteral("保存できませんでした"));
        QCOMPARE(userFacingError(error, QStringLiteral("feedback.submit")), QStringLiteral("保存できませんでした"));
        // Only the newest entry is compared. It holds the context in brackets and the text form
        // with its prefix, not the sentence shown to the user.
        QCOMPARE(DebugLogger::instance().recentForTests().last(),
                 QStringLiteral("userFacingError[feedback.submit]: Exception: 保存できませんでした"));
        // Without a context the brackets disappear as well. The result is not used, since the log
        // line is what matters here.
        userFacingError(std::make_exception_ptr(ApiException(422, QStringLiteral("重複しています"))));
        QCOMPARE(DebugLogger::instance().recentForTests().last(),
                 QStringLiteral("userFacingError: Exception: 重複しています"));
    }

    // The log keeps the technical detail, but never the request's path, query or token.
    void loggedNetworkErrorCarriesNoPathOrToken()
    {
        QCOMPARE(userFacingError(network(NetworkError::ConnectionRefusedError), QStringLiteral("kiosk.provision")),
                 offline);
        // Copied once, so all checks look at the same entry and each can print it on failure.
        const QString line = DebugLogger::instance().recentForTests().last();
        QVERIFY2(line.startsWith(QStringLiteral("userFacingError[kiosk.provision]: ")), qPrintable(line));
        // The host stays, so the log still tells which server could not be reached.
        QVERIFY2(line.contains(QStringLiteral("hub.example.jp")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("secret-token")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("key=")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("/api/")), qPrintable(line));
    }

    void isOffline_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("expected");
        QTest::newRow("errno = 8") << text("getaddrinfo failed, errno = 8") << true;
        QTest::newRow("errno = 8 at the end") << text("lookup failed, errno = 8") << true;
        // The number has to match as a whole: 8 counts, 87 and 80 do not. Searching for "errno =
        // 8" alone would accept all three.
        QTest::newRow("errno = 87") << text("invalid parameter, errno = 87") << false;
        QTest::newRow("errno = 80") << text("file exists, errno = 80") << false;
        // The bracket ends the number, so this is 50, unlike the 500 in the next row.
        QTest::newRow("errno = 50") << text("network is down, errno = 50)") << true;
        QTest::newRow("errno = 500") << text("errno = 500") << false;
        QTest::newRow("errno = 51") << text("errno = 51") << true;
        QTest::newRow("errno = 512") << text("errno = 512") << false;
        // The search must go on after a number that doesn't fit: 87 is passed over, then 8 counts,
        // with the full stop ending it.
        QTest::newRow("later whole errno") << text("errno = 87; retried: errno = 8.") << true;
        QTest::newRow("connection reset") << text("Connection reset by peer") << true;
        QTest::newRow("operation timed out") << text("Operation timed out") << true;
        QTest::newRow("timeout exception") << text("TimeoutException after 0:00:30") << true;
        // A failed TLS handshake counts as offline even when the certificate is the cause; the
        // network error for TLS below agrees.
        QTest::newRow("handshake") << text("HandshakeException: bad certificate") << true;
        QTest::newRow("network timeout") << network(NetworkError::TimeoutError) << true;
        QTest::newRow("network refused") << network(NetworkError::ConnectionRefusedError) << true;
        QTest::newRow("network tls") << network(NetworkError::SslHandshakeFailedError) << true;
        QTest::newRow("network protocol failure") << network(NetworkError::ProtocolFailure) << true;
        QTest::newRow("plain sentence") << text("保存できませんでした") << false;
        // An answer came from the server, even if with status 500, so the connection itself
        // worked.
        QTest::newRow("api exception") << std::make_exception_ptr(ApiException(500, QStringLiteral("x"))) << false;
        QTest::newRow("none") << std::exception_ptr() << false;
    }
    void isOffline()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, expected);
        QCOMPARE(isOfflineError(error), expected);
    }

    void apiExceptionTextForm()
    {
        const ApiException error(403, QStringLiteral("このルームのメンバーではありません。"));
        QCOMPARE(error.statusCode(), 403);
        QCOMPARE(error.message(), QStringLiteral("このルームのメンバーではありません。"));
        // The text form uses the plain "Exception: " prefix, without the name of the subclass or
        // the status code.
        QCOMPARE(errorText(error), QStringLiteral("Exception: このルームのメンバーではありません。"));
        // Seen through the base class the object is still recognisable as an API error, so code
        // that catches AppException can tell the two apart.
        const AppException &asBase = error;
        QVERIFY(dynamic_cast<const ApiException *>(&asBase));
    }
};

APP_TEST(TestUserFacingError);
#include "test_user_facing_error.moc"
