/*
 * Runs diagnoseRegistration on fixed inputs and compares the diagnosis it returns. The arguments
 * are host, PJ status, port, reason text, SIP code and transport; the result holds a title, a
 * confidence, a list of checks, an explanation and technical details. One table covers title,
 * confidence and checks for each rule, while the later slots cover the longer texts, either whole
 * or by the phrases that matter. QTest runs a slot once for each row of the _data slot with the
 * same name, so a new case normally needs just a new row.
 */
#include "test_registry.h"

#include "platform/sip_agent_process.h"
#include "sip/utils/connection_diagnosis.h"

#include <QTest>

// Lets the enum be the type of a QTest column, since addColumn and QFETCH handle cells through
// Qt's meta type system.
Q_DECLARE_METATYPE(DiagnosisConfidence)

class TestConnectionDiagnosis : public QObject {
    Q_OBJECT
private slots:
    // The rows also fix which rule wins when a reason and a code point to different answers. The
    // reasons vary in case and in surrounding words, because the rules look for key words inside
    // free text.
    void rules_data()
    {
        // The cells of a row must follow this order and these types. QTest checks the type of a
        // cell when the row is built, so a misplaced value stops the run instead of being
        // converted.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("port");
        QTest::addColumn<DiagnosisConfidence>("confidence");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("checks");
        using C = DiagnosisConfidence;
        // Code 200 decides alone: the reason would match the refused rule, yet the result is
        // success with nothing to check.
        QTest::newRow("success wins over reason")
            << "Connection refused" << 200 << "udp" << 5060 << C::high << "登録成功" << QStringList();
        // The checks are filled from the arguments: port 5070, host pbx.example, and the transport
        // given as tcp but shown as TCP.
        QTest::newRow("refused") << "ECONNREFUSED" << 0 << "tcp" << 5070 << C::high << "サーバに接続を拒否されました"
                                 << QStringList{"ポート番号が正しいか（5070）",
                                                "サーバアドレスが正しいか（pbx.example）",
                                                "transport（TCP）がサーバの待受と一致しているか"};
        // With UDP the list ends with the advice to try TCP or TLS. The next row has TCP and
        // expects the first two checks alone.
        QTest::newRow("timeout udp gets third check")
            << "io timed out" << 0 << "udp" << 5060 << C::medium << "サーバに到達できませんでした（タイムアウト）"
            << QStringList{"サーバアドレス／ポート（pbx.example:5060）", "ネットワーク／ファイアウォール",
                           "transport を TCP / TLS に変えて試す"};
        QTest::newRow("timeout tcp") << "timeout" << 0 << "TCP" << 5060 << C::medium
                                     << "サーバに到達できませんでした（タイムアウト）"
                                     << QStringList{"サーバアドレス／ポート（pbx.example:5060）",
                                                    "ネットワーク／ファイアウォール"};
        // The reason contains the word timeout, but a real 408 answer from the server has its own
        // title and checks, so the code must be looked at before the timeout words.
        QTest::newRow("timeout with 408 is 408")
            << "Request Timeout" << 408 << "udp" << 5060 << C::medium << "リクエストがタイムアウトしました (408)"
            << QStringList{"ネットワーク", "サーバ状態"};
        QTest::newRow("resolve") << "could not resolve host" << 0 << "udp" << 5060 << C::high
                                 << "サーバアドレスを解決できませんでした"
                                 << QStringList{"サーバアドレス（pbx.example）が正しいか"};
        QTest::newRow("unsupported transport")
            << "Unsupported transport" << 0 << "tls" << 5061 << C::high << "未対応のトランスポートです"
            << QStringList{"transport 設定を見直してください"};
        QTest::newRow("tls handshake") << "TLS handshake failed" << 0 << "tls" << 5061 << C::high
                                       << "TLS 接続の確立に失敗しました"
                                       << QStringList{"ポート（5061）が TLS 待受か", "サーバが TLS に対応しているか"};
        // TLS words count only when the transport is TLS. On UDP the same kind of text ends in the
        // low-confidence fallback, which has no checks.
        QTest::newRow("tls words on udp fall through")
            << "ssl error" << 0 << "udp" << 5060 << C::low << "原因を特定できませんでした" << QStringList();
        // EOF gives medium confidence: the cause is only likely, so the checks offer another
        // transport, the port and the server's own restrictions.
        QTest::newRow("eof on tls") << "EOF" << 0 << "tls" << 5061 << C::medium
                                    << "トランスポート／ポートが不一致の可能性"
                                    << QStringList{"transport を TCP に変えて試す",
                                                   "ポート（5061）がその transport の待受と一致しているか",
                                                   "サーバ側の接続元 IP 制限／ファイアウォール"};
        // 401 and 407 must give the same title and checks, as both ask for credentials.
        QTest::newRow("401") << "Unauthorized" << 401 << "udp" << 5060 << C::high << "認証に失敗しました"
                             << QStringList{"ユーザー名", "パスワード"};
        QTest::newRow("407") << "Proxy Authentication Required" << 407 << "udp" << 5060 << C::high
                             << "認証に失敗しました" << QStringList{"ユーザー名", "パスワード"};
        QTest::newRow("403") << "Forbidden" << 403 << "udp" << 5060 << C::high << "アクセスを拒否されました (403)"
                             << QStringList{"アカウントの権限／利用状態", "ユーザー名／ドメイン"};
        QTest::newRow("404") << "Not Found" << 404 << "udp" << 5060 << C::high << "宛先が見つかりません (404)"
                             << QStringList{"ユーザー名", "ドメイン／サーバアドレス"};
        // With neither a reason nor a code there is nothing to match, so the fallback answers.
        QTest::newRow("no answer") << "" << 0 << "udp" << 5060 << C::low << "原因を特定できませんでした"
                                   << QStringList();
        // A code without a rule of its own is put into the title. The 402 row below does the same
        // with an empty reason, so the code alone is enough.
        QTest::newRow("486") << "Busy Here" << 486 << "udp" << 5060 << C::medium << "サーバがエラーを返しました (486)"
                             << QStringList{"サーバ設定／状態"};
        // The reason comes from SipAgentProcess itself rather than from a copied literal, so this
        // row fails if its wording and the rule that recognises it drift apart.
        QTest::newRow("agent stopped, being restarted") << SipAgentProcess::stoppedText() << 0 << "udp" << 5060
                                                        << C::high << "SIP の処理が停止しました" << QStringList();
        QTest::newRow("agent stopped too often") << SipAgentProcess::gaveUpText() << 0 << "udp" << 5060 << C::high
                                                 << "SIP の処理が繰り返し停止しました" << QStringList();
        QTest::newRow("402") << "" << 402 << "udp" << 5060 << C::medium << "サーバがエラーを返しました (402)"
                             << QStringList{"サーバ設定／状態"};
    }
    void rules()
    {
        QFETCH(QString, reason);
        QFETCH(int, code);
        QFETCH(QString, transport);
        QFETCH(int, port);
        QFETCH(DiagnosisConfidence, confidence);
        QFETCH(QString, title);
        QFETCH(QStringList, checks);
        // Host and PJ status are the same for every row, which is why pbx.example can stand
        // literally in the expected checks.
        const auto d = diagnoseRegistration(QStringLiteral("pbx.example"), 0, port, reason, code, transport);
        QCOMPARE(d.title, title);
        // Comparing the names makes a failure print words such as high and medium instead of bare
        // enum numbers.
        QCOMPARE(valueName(d.confidence), valueName(confidence));
        // List equality covers order and length too, so an extra or moved check fails the row.
        QCOMPARE(d.checks, checks);
    }

    // A stopped agent's diagnosis names the way back that the status row offers and says that no
    // call reaches the device meanwhile.
    void aStoppedAgentsDiagnosisNamesTheWayBack()
    {
        const RegistrationDiagnosis d = diagnoseRegistration(QStringLiteral("pbx.example"), 0, 5060,
                                                             SipAgentProcess::gaveUpText(), 0, QStringLiteral("UDP"));
        // Just the two phrases are fixed here; the rest of the explanation may be reworded without
        // touching this test.
        QVERIFY2(d.explanation.contains(QStringLiteral("「再接続」を押す")), qPrintable(d.explanation));
        QVERIFY2(d.explanation.contains(QStringLiteral("この端末に着信が届きません")), qPrintable(d.explanation));
    }

    // The explanation for a code without its own rule repeats the number, 486 here, and leaves out
    // the server's reason text.
    void otherCodeExplanation()
    {
        const auto d = diagnoseRegistration("h", 0, 5060, "Busy Here", 486, "UDP");
        QCOMPARE(d.explanation,
                 QStringLiteral("サーバから 486 が返されました。サーバ側の設定・状態をご確認ください。"));
    }

    // The hint needs both a port on which TLS is common and a transport other than TLS. UDP on
    // 5061 gets it; UDP on 5060 fails the first condition and TLS on 5061 the second.
    void eofHintOnlyOnTlsPortsWithoutTls_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("hint");
        QTest::newRow("udp 5061") << "UDP" << 5061 << true;
        QTest::newRow("tcp 443") << "tcp" << 443 << true;
        QTest::newRow("udp 5066") << "udp" << 5066 << true;
        QTest::newRow("udp 5060") << "UDP" << 5060 << false;
        QTest::newRow("tls 5061") << "TLS" << 5061 << false;
    }
    void eofHintOnlyOnTlsPortsWithoutTls()
    {
        QFETCH(QString, transport);
        QFETCH(int, port);
        QFETCH(bool, hint);
        const auto d = diagnoseRegistration("pbx", 0, port, "connection closed: EOF", 0, transport);
        // The explanation shows the transport in capitals whatever the input, so the tcp row
        // expects TCP.
        const QString t = transport.toUpper();
        QString expected = QStringLiteral("接続は確立したものの、サーバが SIP 応答を返さず即座に切断しました。平文（")
                           + t + QStringLiteral("）をサーバの待受と異なる方式・ポートに送っている場合に起こります");
        // The hint goes between the main sentence and its closing full stop. For tcp and 443 the
        // inserted part names port 443.
        if (hint) {
            expected += QStringLiteral("（ポート ") + QString::number(port)
                        + QStringLiteral(" は TLS で使われることが多い番号です）");
        }
        expected += QStringLiteral("。ファイアウォールや接続元制限でも同様に見えるため確定はできません。");
        QCOMPARE(d.explanation, expected);
        // The first check proposes switching away from the current transport: TLS is told to try
        // TCP, the others to try TLS.
        QCOMPARE(d.checks.first(), t == "TLS" ? QStringLiteral("transport を TCP に変えて試す")
                                              : QStringLiteral("transport を TLS に変えて試す"));
    }

    // Both a success and the fallback carry the technical line. The transport is put in capitals
    // there, while the reason keeps its own case.
    void technicalDetailsOnEveryRule()
    {
        const auto ok = diagnoseRegistration("pbx.example", 0, 5060, "OK", 200, "udp");
        QCOMPARE(ok.technicalDetails,
                 QStringLiteral("transport=UDP host=pbx.example:5060 / SIP code=200 / PJ status=0 / reason=OK"));
        // Empty and zero values are still printed, so host and port become host=:0, and the second
        // argument 70013 appears as the PJ status.
        const auto low = diagnoseRegistration("", 70013, 0, "Mixed Case Reason", 0, "UDP");
        QCOMPARE(low.technicalDetails,
                 QStringLiteral("transport=UDP host=:0 / SIP code=0 / PJ status=70013 / reason=Mixed Case Reason"));
        QCOMPARE(low.explanation, QStringLiteral("登録に失敗しましたが、原因を自動で推定できませんでした。下記の技術情"
                                                 "報を添えてサポートへご連絡ください。"));
        // textForm puts the type name in front of the value.
        QCOMPARE(textForm(DiagnosisConfidence::medium), QStringLiteral("DiagnosisConfidence.medium"));
    }
};
APP_TEST(TestConnectionDiagnosis);

#include "test_connection_diagnosis.moc"
