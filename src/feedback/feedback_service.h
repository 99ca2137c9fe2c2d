#pragma once

#include "auth/hub_request.h"
#include "base/app_exception.h"
#include "platform/file_picker.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class MultipartBody;

// A refusal of a feedback request; its message is a sentence for the user.
class FeedbackError : public AppException {
public:
    using AppException::AppException;
};

// What the form sends as "debug_log" and "device_info".
struct FeedbackDiagnostics {
    QString debugLog;
    std::optional<QString> deviceInfo;
};

// Sends feedback to the hub. All static.
class FeedbackService {
public:
    FeedbackService() = delete;

    static constexpr int maxScreenshots = 3;
    // The longest masked log the form sends; the newest part is kept.
    static constexpr int maxLogLength = 90000;

    // One multipart POST "/api/feedback"; completes when the hub answered 200 or 201, else throws
    // FeedbackError with the hub's or the status's sentence. An upload: it fails only on a stall
    // (HubRequest::makeTransfer), onProgress told of each step.
    static QCoro::Task<> submit(QString appVersion, QString category, QString debugLog,
                                std::optional<QString> deviceInfo, QString flavor, QString message,
                                QList<PickedFile> screenshots, HubRequest::TransferProgress onProgress = {});

    // The whole debug log masked; none when the log is empty. When cut is set, only the last
    // maxLogLength characters are kept.
    static QCoro::Task<std::optional<QString>> collectMaskedLog(bool cut);

    // The registration summary, followed by the masked log and the latest call when asked for.
    static QCoro::Task<FeedbackDiagnostics> collectDiagnostics(bool includeLog, bool includeLatestCall);

    // The content type of a screenshot by its name's ending.
    static QByteArray contentTypeFor(const QString &fileName);
    // The sentence of a refused answer.
    static QString refusalMessage(int status, const QByteArray &body);
    // The last maxLength characters of the text, never starting inside a surrogate pair.
    static QString tail(const QString &text, int maxLength);
};

// Adds the picked files as "screenshots[]" parts (first maxScreenshots only): bytes in memory,
// else the file read from its path; a file with neither, or whose path cannot be read, is skipped
// and reported through skipped. Yields the number of parts added.
int addScreenshotParts(MultipartBody &body, const QList<PickedFile> &files, bool typedByName,
                       const std::function<void(const PickedFile &)> &skipped);
