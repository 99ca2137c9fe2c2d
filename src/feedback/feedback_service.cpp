#include "feedback/feedback_service.h"

#include "auth/hub_request.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "feedback/call_history_attachment.h"
#include "feedback/log_masker.h"
#include "feedback/screenshot_picker.h"
#include "platform/platform_info.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "sip/sip_registration_status.h"

#include <QFile>

#include <functional>

namespace {

void log(const QString &line) { DebugLogger::instance().log(QStringLiteral("feedback: ") + line); }
} // namespace

QByteArray FeedbackService::contentTypeFor(const QString &fileName)
{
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
    const auto doc = json::parseOrdered(body);
    if (doc && doc->is_object()) {
        if (status == 422) {
            // Only a first field whose first message is a non-empty text counts; anything else
            // falls through to "message" and the status table.
            const auto errors = doc->find("errors");
            if (errors != doc->end() && errors->is_object() && !errors->empty()) {
                const auto &first = errors->begin().value();
                if (first.is_array() && !first.empty() && first.at(0).is_string()) {
                    QString text = QString::fromStdString(first.at(0).get<std::string>());
                    if (!text.isEmpty()) {
                        return text;
                    }
                }
            }
        }
        const auto message = doc->find("message");
        if (message != doc->end() && !message->is_null()) {
            return json::textForm(*message);
        }
    }
    switch (status) {
    case 400:
        return QStringLiteral("リクエストが不正です");
    case 401:
        return QStringLiteral("ログインが必要です");
    case 403:
        return QStringLiteral("権限がありません");
    case 413:
        return QStringLiteral("データサイズが大きすぎます");
    case 415:
        return QStringLiteral("サーバが添付に対応していません");
    default:
        return QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。");
    }
}

QString FeedbackService::tail(const QString &text, int maxLength)
{
    if (text.size() <= maxLength) {
        return text;
    }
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
    for (int i = 0; i < files.size() && i < FeedbackService::maxScreenshots; ++i) {
        const PickedFile &file = files.at(i);
        QByteArray data = file.bytes;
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
    const int kept = static_cast<int>(std::min<qsizetype>(screenshots.size(), maxScreenshots));
    const int added = addScreenshotParts(body, screenshots, true, [](const PickedFile &file) {
        log(QStringLiteral("添付を送れない（bytes/path が両方 null）name=") + file.fileName + QStringLiteral(" size=")
            + QString::number(pickedFileSize(file)));
    });
    log(QStringLiteral("送信 screenshots=") + QString::number(added) + QLatin1Char('/') + QString::number(kept)
        + QStringLiteral(" (multipart)"));

    HttpRequest request =
        HubRequest::request("POST", HubRequest::url(QStringLiteral("/api/feedback")), HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    HubRequest::setMultipartBody(request, body);
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    if (answer.status != 200 && answer.status != 201) {
        throw FeedbackError(refusalMessage(answer.status, answer.body));
    }
}

QCoro::Task<std::optional<QString>> FeedbackService::collectMaskedLog(bool cut)
{
    const QString raw = co_await DebugLogger::instance().readAll();
    if (raw.isEmpty()) {
        co_return std::nullopt;
    }
    const QString masked = maskSecrets(raw);
    co_return cut ? tail(masked, maxLogLength) : masked;
}

QCoro::Task<FeedbackDiagnostics> FeedbackService::collectDiagnostics(bool includeLog, bool includeLatestCall)
{
    std::optional<QString> maskedLog;
    if (includeLog) {
        maskedLog = co_await collectMaskedLog(true);
    }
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
        const QList<CallHistoryEntry> history = co_await CallHistoryRepository::loadAll();
        if (const auto block = formatLatestCallHistoryForFeedback(history)) {
            diagnostics.debugLog += QStringLiteral("\n\n") + *block;
        }
    }
    if (includeLog || includeLatestCall) {
        diagnostics.deviceInfo = PlatformInfo::osName() + QLatin1Char(' ') + PlatformInfo::osVersion();
    }
    co_return diagnostics;
}
