/*
 * Checks how raw SIP and PJSIP failure texts become Japanese messages for the user, and how two
 * predicates classify such texts. humanizeSipReason is tested through one table of input and
 * expected message, with a general failure message for whatever no rule recognises.
 * isSipAuthFailure and isMicrophoneError have their own tables, which concentrate on near misses
 * and number limits. All three take a plain string, so the cases share no state and can run in any
 * order.
 */
#include "test_registry.h"

#include "sip/utils/sip_reason.h"

#include <QTest>

namespace {
// Messages expected by several rows are kept here; a message used by few rows is written out in
// its row.
const QString authText = QStringLiteral("認証エラー (SIP アカウントのパスワードを確認してください)");
const QString busyText = QStringLiteral("相手が通話中です");
const QString micText =
    QStringLiteral("マイクを使用できませんでした。マイクへのアクセスが許可されているか確認してください");
const QString tlsUpdateText = QStringLiteral("TLS で接続できませんでした。アプリを最新版に更新してください");
// The fallback message. Rows that expect it show where a rule must stop matching.
const QString failText = QStringLiteral("接続失敗");
} // namespace

class TestHumanizeSipReason : public QObject {
    Q_OBJECT
private slots:
    // Three kinds of rule are covered: whole phrases, markers found anywhere in the text, and a
    // number range after status=. Text that is already Japanese is passed on.
    void table_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << failText;
        // Blanks are trimmed before the text is judged, so spaces alone count as empty.
        QTest::newRow("blank") << "   " << failText;
        QTest::newRow("unauthorized") << "Unauthorized" << authText;
        QTest::newRow("proxy auth") << "Proxy Authentication Required" << authText;
        QTest::newRow("forbidden") << "Forbidden"
                                   << "アクセス拒否されました (SIP アカウントの権限を確認してください)";
        QTest::newRow("not found") << "Not Found"
                                   << "宛先が見つかりません";
        QTest::newRow("request timeout") << "Request Timeout"
                                         << "応答がありませんでした (タイムアウト)";
        QTest::newRow("temporarily unavailable") << "Temporarily Unavailable"
                                                 << "相手が応答できない状態です";
        // Phrase rules ignore case and outer spaces.
        QTest::newRow("busy mixed case and spaces") << "  BUSY here " << busyText;
        QTest::newRow("busy everywhere") << "Busy Everywhere" << busyText;
        QTest::newRow("service unavailable") << "Service Unavailable"
                                             << "サーバーが応答できません";
        QTest::newRow("decline") << "Decline"
                                 << "通話が拒否されました";
        QTest::newRow("request terminated") << "Request Terminated"
                                            << "通話が終了しました";
        // Whole phrases only: a code in front does not match the phrase rules.
        QTest::newRow("code before phrase") << "503 Service Unavailable" << failText;
        // The microphone range includes both ends, 420000 and 469999. The neighbours 419999 and
        // 470000 must give the fallback, so a change from <= to < or the reverse breaks one of
        // these four rows.
        QTest::newRow("status in mic range low") << "PJ status=420000" << micText;
        // Text after the digits does not disturb reading the number.
        QTest::newRow("status in mic range high") << "status=469999 oops" << micText;
        QTest::newRow("status above mic range") << "status=470000" << failText;
        QTest::newRow("status below mic range") << "status=419999" << failText;
        // Device markers match inside a longer text and in any case, unlike the phrase rules
        // above, which need the whole text.
        QTest::newRow("audio device") << "Cannot open Audio Device" << micText;
        QTest::newRow("wmme") << "WMME error" << micText;
        // The constant is recognised inside the wrapper text of a native error; the next row
        // reaches the same message through plain words.
        QTest::newRow("unsupported transport native")
            << "NativeChannelError(171060, PJSIP_EUNSUPTRANSPORT)" << tlsUpdateText;
        QTest::newRow("unsupported transport words") << "Unsupported transport (tls)" << tlsUpdateText;
        // This row and the two after it separate certificate trouble from other TLS failures: a
        // failed handshake that does not mention a certificate stays with the fallback.
        QTest::newRow("tls certificate") << "TLS handshake: certificate verify failed"
                                         << "TLS 証明書の設定を確認してください";
        QTest::newRow("etlsindirect") << "PJSIP_ETLSINDIRECT"
                                      << "TLS 証明書の設定を確認してください";
        QTest::newRow("tls without certif") << "TLS handshake failed" << failText;
        QTest::newRow("refused") << "Connection refused"
                                 << "サーバーへ接続できませんでした。サーバー設定を確認してください";
        QTest::newRow("timed out") << "connect timed out"
                                   << "サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください";
        QTest::newRow("host not found") << "host not found"
                                        << "サーバーが見つかりません。サーバーアドレス設定を確認してください";
        // Japanese text is taken as ready for the user and returned with only its outer spaces
        // removed. The next row shows that katakana alone is enough to count as Japanese.
        QTest::newRow("japanese passes") << "  回線が混み合っています "
                                         << "回線が混み合っています";
        QTest::newRow("katakana passes") << "エラー"
                                         << "エラー";
        QTest::newRow("unknown english") << "Something odd" << failText;
    }
    void table()
    {
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QCOMPARE(humanizeSipReason(reason), expected);
    }

    // Only the two whole phrases count, with case and outer spaces ignored. A leading 401 breaks
    // the match, and Forbidden is a matter of permission, not of a wrong password.
    void authFailure_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unauthorized") << " Unauthorized " << true;
        QTest::newRow("proxy") << "PROXY AUTHENTICATION REQUIRED" << true;
        QTest::newRow("with code") << "401 Unauthorized" << false;
        QTest::newRow("forbidden") << "Forbidden" << false;
        QTest::newRow("empty") << "" << false;
    }
    void authFailure()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(isSipAuthFailure(text), expected);
    }

    // A text counts as a microphone error through its status number or through a marker word;
    // either one is enough.
    void microphone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("first status decides range") << "status=420001" << true;
        // Status 1 lies outside the range, but the search must go on to the marker words instead
        // of stopping at the number.
        QTest::newRow("status then marker") << "status=1 microphone busy" << true;
        // The number is too large even for 64 bits. The failed conversion must end as no match,
        // not wrap round into the range.
        QTest::newRow("digits overflow") << "status=99999999999999999999999" << false;
        QTest::newRow("no default audio") << "No default audio device" << true;
        QTest::newRow("coreaudio") << "CoreAudio failure" << true;
        QTest::newRow("plain") << "Busy Here" << false;
    }
    void microphone()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(isMicrophoneError(text), expected);
    }
};
APP_TEST(TestHumanizeSipReason);

#include "test_sip_reason.moc"
