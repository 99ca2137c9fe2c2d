/*
 * Explains a registration attempt in words: a title, an explanation, points to check and a
 * confidence. diagnoseRegistration brings transport and reason to one letter case, lets diagnose
 * pick the case, and then adds the raw inputs as one line. diagnose is a chain in which the first
 * match wins: success, then the texts of the SIP process, then error texts, then status codes,
 * then two general answers. The order of the cases is therefore part of the result.
 */
#include "sip/utils/connection_diagnosis.h"

#include "base/enum_names.h"
#include "platform/sip_agent_process.h"

#include <initializer_list>

namespace {
// Both functions below take their text from this table alone, so a value added to the enum needs a
// row here too.
const EnumNames<DiagnosisConfidence> confidenceNames("DiagnosisConfidence", {{DiagnosisConfidence::low, "low"},
                                                                             {DiagnosisConfidence::medium, "medium"},
                                                                             {DiagnosisConfidence::high, "high"}});
} // namespace

QString valueName(DiagnosisConfidence confidence) { return confidenceNames.nameOf(confidence); }

QString textForm(DiagnosisConfidence confidence) { return confidenceNames.textForm(confidence); }

namespace {

// Leaves technicalDetails empty; diagnoseRegistration fills it for all cases in one place.
RegistrationDiagnosis make(DiagnosisConfidence confidence, QString title, QString explanation, QStringList checks)
{
    RegistrationDiagnosis d;
    d.confidence = confidence;
    d.title = std::move(title);
    d.explanation = std::move(explanation);
    d.checks = std::move(checks);
    return d;
}

// Expects lowerReason in lower case and t in upper case, since the comparisons below respect case.
RegistrationDiagnosis diagnose(const QString &host, int port, const QString &lowerReason, int code, const QString &t)
{
    const bool tls = t == QLatin1String("TLS");
    // True when one of the parts occurs anywhere in the reason, even inside a longer word, so
    // short parts such as "tls" match widely.
    auto has = [&lowerReason](std::initializer_list<const char *> parts) {
        for (const char *part : parts) {
            if (lowerReason.contains(QLatin1String(part))) {
                return true;
            }
        }
        return false;
    };
    const QString portText = QString::number(port);
    using C = DiagnosisConfidence;

    // Stands first so that a 2xx code counts as success whatever the reason text says.
    if (code >= 200 && code <= 299) {
        return make(C::high, QStringLiteral("登録成功"), QStringLiteral("サーバへの登録に成功しています。"), {});
    }
    // The whole text must match, not a part of it. The reason arrives in lower case, so the
    // reference text is lowered as well.
    if (lowerReason == SipAgentProcess::stoppedText().toLower()) {
        return make(C::high, QStringLiteral("SIP の処理が停止しました"),
                    QStringLiteral("通話と登録を受け持つ SIP の処理が止まったため、自動で起動し直して登録し直しています"
                                   "。しばらくすると登録済みに戻ります。"),
                    {});
    }
    if (lowerReason == SipAgentProcess::gaveUpText().toLower()) {
        return make(
            C::high, QStringLiteral("SIP の処理が繰り返し停止しました"),
            QStringLiteral("SIP の処理が短い間に何度も止まったため、自動の再接続を止めました。止まっている間は、"
                           "この端末に着信が届きません。画面上部の「再接続」を押すか、発信するか、アカウントを選"
                           "び直すと再接続します。続く場合は下記の技術情報を添えてサポートへご連絡ください。"),
            {});
    }
    if (has({"econnrefused", "connection refused"})) {
        return make(
            C::high, QStringLiteral("サーバに接続を拒否されました"),
            QStringLiteral("指定ポートで待ち受けていない可能性が高いです（ポート番号の誤り、サービス停止など）。"),
            {QStringLiteral("ポート番号が正しいか（") + portText + QStringLiteral("）"),
             QStringLiteral("サーバアドレスが正しいか（") + host + QStringLiteral("）"),
             QStringLiteral("transport（") + t + QStringLiteral("）がサーバの待受と一致しているか")});
    }
    // Code 408 is kept out because its usual phrase "Request Timeout" contains "timeout". It would
    // end here as an unreachable server, while the 408 case further down says that the request did
    // arrive.
    if (has({"etimedout", "timed out", "timeout"}) && code != 408) {
        QStringList checks{QStringLiteral("サーバアドレス／ポート（") + host + QStringLiteral(":") + portText
                               + QStringLiteral("）"),
                           QStringLiteral("ネットワーク／ファイアウォール")};
        // Advice to leave UDP makes sense only for an account that uses it.
        if (t == QLatin1String("UDP")) {
            checks << QStringLiteral("transport を TCP / TLS に変えて試す");
        }
        return make(C::medium, QStringLiteral("サーバに到達できませんでした（タイムアウト）"),
                    QStringLiteral("サーバから応答がありません。到達不可・ファイアウォール・誤ホスト、または UDP "
                                   "がサーバ側で待ち受けていない場合に起こります。"),
                    checks);
    }
    if (has({"eresolve", "host not found", "eaddrnotavail", "could not resolve", "name resolution"})) {
        return make(C::high, QStringLiteral("サーバアドレスを解決できませんでした"),
                    QStringLiteral("ホスト名を解決できません。サーバアドレスの綴り誤りや DNS の問題が考えられます。"),
                    {QStringLiteral("サーバアドレス（") + host + QStringLiteral("）が正しいか")});
    }
    if (has({"eunsuptransport", "unsupported transport"})) {
        return make(C::high, QStringLiteral("未対応のトランスポートです"),
                    QStringLiteral("このトランスポートはこのプラットフォームで利用できません。"),
                    {QStringLiteral("transport 設定を見直してください")});
    }
    // Tested after refusal, timeout and name errors, so a TLS attempt that was refused is reported
    // as refused. For other transports these words are ignored and the later cases decide.
    if (tls && has({"tls", "ssl", "cert", "handshake", "eindirect", "etlsindirect"})) {
        return make(C::high, QStringLiteral("TLS 接続の確立に失敗しました"),
                    QStringLiteral("TLS 接続の確立に失敗しました。接続先のポートが TLS "
                                   "で待ち受けていない場合や、サーバが対応する TLS の版と合わない場合に起こります。"),
                    {QStringLiteral("ポート（") + portText + QStringLiteral("）が TLS 待受か"),
                     QStringLiteral("サーバが TLS に対応しているか")});
    }
    if (has({"eof", "pj_eeof", "end of file"})) {
        // The sentence is left without its full stop so that the remark on the port can follow;
        // the last part appended below begins with the stop.
        QString explanation =
            QStringLiteral("接続は確立したものの、サーバが SIP 応答を返さず即座に切断しました。平文（") + t
            + QStringLiteral("）をサーバの待受と異なる方式・ポートに送っている場合に起こります");
        // Adds the hint only when the transport is not TLS but the port suggests it, for example
        // UDP on 5061.
        if (!tls && (port == 5061 || port == 5066 || port == 5067 || port == 443)) {
            explanation +=
                QStringLiteral("（ポート ") + portText + QStringLiteral(" は TLS で使われることが多い番号です）");
        }
        explanation += QStringLiteral("。ファイアウォールや接続元制限でも同様に見えるため確定はできません。");
        // Medium confidence, since a firewall or a source restriction looks the same from here.
        // The first check proposes the opposite choice: TCP for a TLS account, TLS for the others.
        return make(
            C::medium, QStringLiteral("トランスポート／ポートが不一致の可能性"), explanation,
            {tls ? QStringLiteral("transport を TCP に変えて試す") : QStringLiteral("transport を TLS に変えて試す"),
             QStringLiteral("ポート（") + portText + QStringLiteral("）がその transport の待受と一致しているか"),
             QStringLiteral("サーバ側の接続元 IP 制限／ファイアウォール")});
    }
    // The codes count only when no error text matched above: 401 together with "timed out" is
    // reported as a timeout.
    if (code == 401 || code == 407) {
        return make(C::high, QStringLiteral("認証に失敗しました"),
                    QStringLiteral("サーバまで届いていますが認証で拒否されました。ユーザー名またはパスワードが正しくな"
                                   "い可能性が高いです。"),
                    {QStringLiteral("ユーザー名"), QStringLiteral("パスワード")});
    }
    if (code == 403) {
        return make(C::high, QStringLiteral("アクセスを拒否されました (403)"),
                    QStringLiteral("サーバに拒否されました。アカウントの権限・設定をご確認ください。"),
                    {QStringLiteral("アカウントの権限／利用状態"), QStringLiteral("ユーザー名／ドメイン")});
    }
    if (code == 404) {
        return make(C::high, QStringLiteral("宛先が見つかりません (404)"),
                    QStringLiteral(
                        "サーバがこのアカウントを認識していません。ユーザー名やドメインが誤っている可能性があります。"),
                    {QStringLiteral("ユーザー名"), QStringLiteral("ドメイン／サーバアドレス")});
    }
    if (code == 408) {
        return make(C::medium, QStringLiteral("リクエストがタイムアウトしました (408)"),
                    QStringLiteral("サーバへ届いたものの最終応答が得られませんでした。"),
                    {QStringLiteral("ネットワーク"), QStringLiteral("サーバ状態")});
    }
    // 2xx has returned at the top, so what is left below 300 is a code such as 0 or 1xx, which
    // names no error of the server.
    if (code < 300) {
        return make(C::low, QStringLiteral("原因を特定できませんでした"),
                    QStringLiteral("登録に失敗しましたが、原因を自動で推定できませんでした。下記の技術情報を添えてサポ"
                                   "ートへご連絡ください。"),
                    {});
    }
    // Codes from 300 up without a case of their own, such as 503, are shown with their number.
    const QString codeText = QString::number(code);
    return make(C::medium, QStringLiteral("サーバがエラーを返しました (") + codeText + QStringLiteral(")"),
                QStringLiteral("サーバから ") + codeText
                    + QStringLiteral(" が返されました。サーバ側の設定・状態をご確認ください。"),
                {QStringLiteral("サーバ設定／状態")});
}

} // namespace

// stackStatus has no influence on the chosen case; it appears only in the technical line.
RegistrationDiagnosis diagnoseRegistration(const QString &host, int stackStatus, int port, const QString &reason,
                                           int sipCode, const QString &transport)
{
    const QString t = transport.toUpper();
    RegistrationDiagnosis d = diagnose(host, port, reason.toLower(), sipCode, t);
    // Uses the reason as it came in, not the lowered copy, so support reads the original spelling.
    // Transport "tls", host "h", port 5061, code 0 and status 0 give "transport=TLS host=h:5061 /
    // SIP code=0 / PJ status=0 / reason=" and the reason.
    d.technicalDetails = QStringLiteral("transport=") + t + QStringLiteral(" host=") + host + QStringLiteral(":")
                         + QString::number(port) + QStringLiteral(" / SIP code=") + QString::number(sipCode)
                         + QStringLiteral(" / PJ status=") + QString::number(stackStatus) + QStringLiteral(" / reason=")
                         + reason;
    return d;
}
