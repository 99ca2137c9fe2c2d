#pragma once

#include "base/app_exception.h"
#include "hub/hub_request.h"
#include "platform/file_picker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QObject;

// One thread of the user's feedback history.
struct FeedbackThreadSummary {
    qint64 id = 0;
    QString title;
    QString statusLabel;
    bool unread = false;
    std::optional<QString> categoryLabel;
};

struct FeedbackThreadMessage {
    QString body;
    bool fromUser = false;
    QString author;
    bool hasDebugLog = false;
    QStringList screenshots;
};

// The messages of one thread, oldest first; the first is the feedback that opened it.
struct FeedbackThread {
    QList<FeedbackThreadMessage> messages;
};

// A failed thread request; its message is a sentence for the user.
class FeedbackThreadError : public AppException {
public:
    using AppException::AppException;
};

// The user's feedback threads at the hub. All static.
class FeedbackThreadService {
public:
    FeedbackThreadService() = delete;

    // The threads in the hub's order; throws FeedbackThreadError("お問い合わせ履歴を取得できませんでした").
    static QCoro::Task<QList<FeedbackThreadSummary>> list();
    // One thread; throws FeedbackThreadError("お問い合わせを取得できませんでした").
    static QCoro::Task<FeedbackThread> show(qint64 id);
    // A reply with an optional log and at most three images (all sent as octet streams). An
    // upload: it fails only on a stall (HubRequest::makeTransfer), onProgress told of each step.
    static QCoro::Task<> reply(QString body, std::optional<QString> debugLog, qint64 id, QList<PickedFile> files,
                               HubRequest::TransferProgress onProgress = {});

    // The number of replies to the user's feedback that the user has not read yet. Every outcome
    // writes one "feedback-thread: " line; any failure yields 0. Never throws. The request is
    // aborted when owner (the screen that waits for it) is destroyed first.
    static QCoro::Task<int> unreadCount(QObject *owner = nullptr);

    // A body for log lines: the first 300 characters and "…" when longer.
    static QString head(const QString &text);
};
