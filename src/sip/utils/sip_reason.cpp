/*
 * Turns reason phrases and stack error texts into Japanese sentences and sorts out microphone and
 * sign-in errors. humanizeSipReason goes from the exact to the vague: whole phrases, microphone
 * errors, error names inside the text, text already in Japanese, then a general sentence. The
 * first match wins, and comparisons run on a lowered copy.
 */
#include "sip/utils/sip_reason.h"

#include <QRegularExpression>

#include <utility>

namespace {

const QString &authText()
{
    static const QString text = QStringLiteral("認証エラー (SIP アカウントのパスワードを確認してください)");
    return text;
}

// One character in the hiragana, katakana or common kanji blocks is enough. Half-width katakana
// lie outside these ranges and do not count.
bool containsJapanese(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3040 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString humanizeSipReason(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("接続失敗");
    }
    const QString lower = trimmed.toLower();

    // A null result stands for authText(), which both sign-in phrases share. The whole text must
    // match: "busy here" is found, "486 busy here" is not.
    static const std::pair<const char *, const char *> phrases[] = {
        {"unauthorized", nullptr},
        {"proxy authentication required", nullptr},
        {"forbidden", "アクセス拒否されました (SIP アカウントの権限を確認してください)"},
        {"not found", "宛先が見つかりません"},
        {"request timeout", "応答がありませんでした (タイムアウト)"},
        {"temporarily unavailable", "相手が応答できない状態です"},
        {"busy here", "相手が通話中です"},
        {"busy everywhere", "相手が通話中です"},
        {"service unavailable", "サーバーが応答できません"},
        {"decline", "通話が拒否されました"},
        {"request terminated", "通話が終了しました"},
    };
    for (const auto &[phrase, result] : phrases) {
        if (lower == QLatin1String(phrase)) {
            return result ? QString::fromUtf8(result) : authText();
        }
    }

    // Comes before the network errors, so a text that fits both is reported as a microphone
    // problem.
    if (isMicrophoneError(trimmed)) {
        return QStringLiteral("マイクを使用できませんでした。マイクへのアクセスが許可されているか確認してください");
    }
    auto has = [&lower](const char *part) { return lower.contains(QLatin1String(part)); };
    if (has("eunsuptransport") || has("unsupported transport")) {
        return QStringLiteral("TLS で接続できませんでした。アプリを最新版に更新してください");
    }
    // "tls" alone is too broad to blame the certificate, so it needs "certif" beside it.
    if (has("etlsindirect") || (has("tls") && has("certif"))) {
        return QStringLiteral("TLS 証明書の設定を確認してください");
    }
    if (has("econnrefused") || has("connection refused")) {
        return QStringLiteral("サーバーへ接続できませんでした。サーバー設定を確認してください");
    }
    if (has("etimedout") || has("timed out")) {
        return QStringLiteral("サーバー応答タイムアウト。ネットワークとサーバー設定を確認してください");
    }
    if (has("eaddrnotavail") || has("host not found") || has("eresolve")) {
        return QStringLiteral("サーバーが見つかりません。サーバーアドレス設定を確認してください");
    }
    // Comes after the error names, so a Japanese text that contains "timed out" is still replaced
    // by the timeout sentence.
    if (containsJapanese(trimmed)) {
        return trimmed;
    }
    return QStringLiteral("接続失敗");
}

bool isMicrophoneError(const QString &text)
{
    const QString lower = text.toLower();
    static const QRegularExpression status(QStringLiteral("status=([0-9]+)"));
    // Looks at the first "status=" number only. 420002 lies in the range and is accepted at once;
    // 171060 does not, so the markers below decide. A number too long for 64 bits clears ok and
    // also falls through to the markers.
    const auto match = status.match(lower);
    if (match.hasMatch()) {
        bool ok = false;
        const qlonglong code = match.captured(1).toLongLong(&ok);
        if (ok && code >= 420000 && code <= 469999) {
            return true;
        }
    }
    static const char *const markers[] = {"pjmedia_eaud", "audio device", "microphone", "no default audio",
                                          "wavein",       "wmme",         "coreaudio"};
    for (const char *marker : markers) {
        if (lower.contains(QLatin1String(marker))) {
            return true;
        }
    }
    return false;
}

// Recognises the same two phrases that humanizeSipReason answers with authText(). A longer text
// that merely contains one of them is not counted.
bool isSipAuthFailure(const QString &text)
{
    const QString lower = text.trimmed().toLower();
    return lower == QLatin1String("unauthorized") || lower == QLatin1String("proxy authentication required");
}
