/*
 * Sends a feedback report as one multipart POST and gathers the diagnostics that can go with it.
 * collectDiagnostics chains the steps: the log is read, masked on a worker thread and cut, then
 * joined to the registration summary and the newest call. submit takes finished texts and masks
 * nothing itself, so a log has to pass through maskLog before it is handed over.
 * addScreenshotParts is shared with the thread replies, which type their parts differently.
 */
#include "feedback/feedback_service.h"

#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "feedback/call_history_attachment.h"
#include "feedback/log_masker.h"
#include "feedback/screenshot_picker.h"
#include "hub/hub_request.h"
#include "platform/platform_info.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/sip_registration_status.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <functional>

namespace {

constexpr LogLine feedbackLog{u"feedback: "};
} // namespace

QByteArray FeedbackService::contentTypeFor(const QString &fileName)
{
    // Lowercasing first lets "IMG.PNG" match. Only the name is looked at, so a name without a
    // known ending falls to the generic type whatever the bytes hold.
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".png"))) {
        return QByteArrayLiteral("image/png");
    }
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) {
        return QByteArrayLiteral("image/jpeg");
    }
    if (lower.endsWith(QLatin1String(".webp"))) {
        return QByteArrayLiteral("image/webp");
    }
    return QByteArrayLiteral("application/octet-stream");
}

QString FeedbackService::refusalMessage(int status, const QByteArray &body)
{
    // Only a first field whose first message is a non-empty text counts; anything else falls
    // through to "message" and the status table.
    static const HubRequest::RefusalTexts texts{
        {{400, QStringLiteral("リクエストが不正です")},
         {401, QStringLiteral("ログインが必要です")},
         {403, QStringLiteral("権限がありません")},
         {413, QStringLiteral("データサイズが大きすぎます")},
         {415, QStringLiteral("サーバが添付に対応していません")}},
        QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。"),
        false,
        HubRequest::RefusalTexts::Then::message,
        HubRequest::RefusalTexts::Then::message,
        true};
    return HubRequest::refusalSentence(status, body, texts);
}

QString FeedbackService::tail(const QString &text, int maxLength)
{
    if (text.size() <= maxLength) {
        return text;
    }
    // With 10 characters and a maxLength of 4, start is 6. If index 6 holds the second half of a
    // surrogate pair, start moves to 7 and 3 characters come back, so the result can be one
    // shorter than the limit.
    qsizetype start = text.size() - maxLength;
    if (text.at(start).isLowSurrogate()) {
        ++start;
    }
    return text.mid(start);
}

int addScreenshotParts(MultipartBody &body, const QList<PickedFile> &files, bool typedByName,
                       const std::function<void(const PickedFile &)> &skipped)
{
    int added = 0;
    // The limit counts files looked at, not parts added: of four files with an unreadable first
    // one, the second and third are sent and the fourth is never tried.
    for (int i = 0; i < files.size() && i < FeedbackService::maxScreenshots; ++i) {
        const PickedFile &file = files.at(i);
        QByteArray data = file.bytes;
        // An empty buffer counts as no bytes, and the path is then tried. A file that opens but
        // reads as empty still becomes a part.
        if (data.isEmpty() && !file.path.isEmpty()) {
            QFile source(file.path);
            if (!source.open(QIODevice::ReadOnly)) {
                skipped(file);
                continue;
            }
            data = source.readAll();
        } else if (data.isEmpty()) {
            skipped(file);
            continue;
        }
        const QByteArray type = typedByName ? FeedbackService::contentTypeFor(file.fileName)
                                            : QByteArrayLiteral("application/octet-stream");
        body.addFile(QStringLiteral("screenshots[]"), file.fileName, type, data);
        ++added;
    }
    return added;
}

QCoro::Task<> FeedbackService::submit(QString appVersion, QString category, QString debugLog,
                                      std::optional<QString> deviceInfo, QString flavor, QString message,
                                      QList<PickedFile> screenshots, HubRequest::TransferProgress onProgress)
{
    MultipartBody body;
    // The message part is sent even when trimming leaves nothing, while the optional texts below
    // are left out when empty.
    body.addField(QStringLiteral("message"), message.trimmed());
    if (!category.isEmpty()) {
        body.addField(QStringLiteral("category"), category);
    }
    if (!debugLog.isEmpty()) {
        body.addField(QStringLiteral("debug_log"), debugLog);
    }
    if (deviceInfo && !deviceInfo->isEmpty()) {
        body.addField(QStringLiteral("device_info"), *deviceInfo);
    }
    if (!appVersion.isEmpty()) {
        body.addField(QStringLiteral("app_version"), appVersion);
    }
    body.addField(QStringLiteral("platform"), PlatformInfo::osName());
    if (!flavor.isEmpty()) {
        body.addField(QStringLiteral("flavor"), flavor);
    }
    // The number of files that addScreenshotParts will look at, so a logged "2/3" means that one
    // of three was skipped.
    const int kept = static_cast<int>(std::min<qsizetype>(screenshots.size(), maxScreenshots));
    const int added = addScreenshotParts(body, screenshots, true, [](const PickedFile &file) {
        feedbackLog(QStringLiteral("添付を送れない（bytes/path が両方 null）name=") + file.fileName
                    + QStringLiteral(" size=") + QString::number(pickedFileSize(file)));
    });
    feedbackLog(QStringLiteral("送信 screenshots=") + QString::number(added) + QLatin1Char('/') + QString::number(kept)
                + QStringLiteral(" (multipart)"));

    HttpRequest request =
        HubRequest::request("POST", HubRequest::url(QStringLiteral("/api/feedback")), HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    HubRequest::setMultipartBody(request, body);
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    // Other success codes, such as 204, count as a refusal too. What send itself throws passes to
    // the caller unchanged.
    if (answer.status != 200 && answer.status != 201) {
        throw FeedbackError(refusalMessage(answer.status, answer.body));
    }
}

QCoro::Task<std::optional<QString>> FeedbackService::collectMaskedLog(bool cut)
{
    QString raw = co_await DebugLogger::instance().readAll();
    if (raw.isEmpty()) {
        co_return std::nullopt;
    }
    co_return co_await maskLog(std::move(raw), cut);
}

QCoro::Task<QString> FeedbackService::maskLog(QString raw, bool cut)
{
    // Masking a whole log takes longer than a frame, so it runs on a worker thread; it is plain
    // computation on its own copy of the text. (The future is a variable of its own: awaiting it as
    // a temporary corrupts memory with this compiler.)
    QFuture<QString> masking = QtConcurrent::run([raw = std::move(raw), cut] {
        // The outer tail runs after the masking, so the limit holds for the masked text, whatever
        // length the masking leaves. Without cut the whole masked log is returned.
        return cut ? tail(maskSecretsEnd(raw, maxLogLength), maxLogLength) : maskSecrets(raw);
    });
    QString masked = co_await std::move(masking);
    co_return masked;
}

QCoro::Task<FeedbackDiagnostics> FeedbackService::collectDiagnostics(bool includeLog, bool includeLatestCall)
{
    std::optional<QString> maskedLog;
    if (includeLog) {
        maskedLog = co_await collectMaskedLog(true);
    }
    // Best effort: when loading the accounts or the refresh throws, the error is logged and the
    // report goes on. The block stands before the call of summary() so that the refresh is asked
    // for first.
    try {
        const QList<SipAccount> accounts = co_await AccountRepository::loadAll();
        SipRegistrationStatus::refreshOrgPresenceIfNeeded(accounts);
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("[org-status] presence refresh skipped: ")
                                    + errorText(std::current_exception()));
    }
    FeedbackDiagnostics diagnostics;
    diagnostics.debugLog = SipRegistrationStatus::summary();
    if (maskedLog && !maskedLog->isEmpty()) {
        diagnostics.debugLog += QStringLiteral("\n\n") + *maskedLog;
    }
    if (includeLatestCall) {
        // This load stands outside the try block above, so what it throws ends the collection and
        // reaches the caller.
        const QList<CallHistoryEntry> history = co_await CallHistoryRepository::loadAll();
        if (const auto block = formatLatestCallHistoryForFeedback(history)) {
            diagnostics.debugLog += QStringLiteral("\n\n") + *block;
        }
    }
    // With neither extra asked for, deviceInfo stays unset and submit then sends no "device_info"
    // part.
    if (includeLog || includeLatestCall) {
        diagnostics.deviceInfo = PlatformInfo::osName() + QLatin1Char(' ') + PlatformInfo::osVersion();
    }
    co_return diagnostics;
}
