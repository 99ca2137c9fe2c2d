/*
 * Reads feedback threads from the hub, posts replies to them and fetches the unread count. list
 * and show turn the JSON answer into summaries and messages; a bad status or a wrong shape is
 * logged in detail and reaches the caller as a FeedbackThreadError with a fixed sentence. reply
 * builds a multipart body with the screenshot helper of the feedback form and throws the same
 * error type on a refused answer. unreadCount throws none of these: it logs a failure and yields
 * 0, so its caller cannot tell a failure from nothing unread.
 */
#include "feedback/feedback_thread_service.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "feedback/feedback_service.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

#include <cmath>
#include <limits>

namespace {
constexpr LogLine threadLog{u"feedback-thread: "};

// Thrown and caught within unreadCount, so its text goes to the log and not to the user.
class UnreadFormatError : public AppException {
public:
    using AppException::AppException;
};

QString bodyText(const HttpResponse &answer) { return QString::fromUtf8(answer.body); }

// Throws on a wrong kind of a required member, or when it is absent.
qint64 requiredInteger(const json::Fields &fields, const char *key)
{
    const auto value = fields.integer(key);
    // The dereference below relies on refuse throwing here.
    if (!value) {
        fields.refuse(key, json::Kind::integer);
    }
    return *value;
}

QStringList textEntries(const json::Fields &fields, const char *key)
{
    QStringList out;
    // Entries that are not strings are passed over without an error: ["a", 5, "b"] gives "a" and
    // "b". Without the array the list stays empty.
    if (const auto *list = fields.arrayMember(key)) {
        for (const auto &item : *list) {
            if (item.is_string()) {
                out << QString::fromStdString(item.get<std::string>());
            }
        }
    }
    return out;
}

FeedbackThreadSummary summaryFrom(const nlohmann::ordered_json &item)
{
    if (!item.is_object()) {
        throw json::FormatError(QStringLiteral("a thread is not an object"));
    }
    const json::Fields fields(item);
    FeedbackThreadSummary summary;
    // show needs the id to fetch the thread, so there is no fallback for it as there is for the
    // title. One entry without an id makes the whole list fail, since list does not catch errors
    // per entry.
    summary.id = requiredInteger(fields, "id");
    summary.title = fields.text("title", QStringLiteral("(件名なし)"));
    summary.statusLabel = fields.text("status_label", QString());
    summary.unread = fields.isTrue("unread");
    summary.categoryLabel = fields.text("category_label");
    return summary;
}

FeedbackThreadMessage openingFrom(const nlohmann::ordered_json &feedback)
{
    const json::Fields fields(feedback);
    // Read for the check alone, its value is dropped: an opening without an integer id refuses the
    // whole thread.
    requiredInteger(fields, "id");
    fields.text("status_label");
    FeedbackThreadMessage message;
    message.body = fields.text("message", QString());
    // The opening message is the user's own, so the side is fixed here and not read from the
    // answer as in replyFrom.
    message.fromUser = true;
    message.author = fields.text("author", QStringLiteral("利用者"));
    message.hasDebugLog = fields.isTrue("has_debug_log");
    message.screenshots = textEntries(fields, "screenshots");
    return message;
}

FeedbackThreadMessage replyFrom(const nlohmann::ordered_json &item)
{
    if (!item.is_object()) {
        throw json::FormatError(QStringLiteral("a message is not an object"));
    }
    const json::Fields fields(item);
    FeedbackThreadMessage message;
    message.body = fields.text("body", QString());
    message.fromUser = fields.isTrue("from_user");
    // A missing or blank author is replaced according to the side: "  " with from_user true
    // becomes 利用者, otherwise 運営. A name that is not blank is kept untrimmed.
    const auto author = fields.text("author");
    message.author = author && !author->trimmed().isEmpty()
                         ? *author
                         : (message.fromUser ? QStringLiteral("利用者") : QStringLiteral("運営"));
    message.hasDebugLog = fields.isTrue("has_debug_log");
    message.screenshots = textEntries(fields, "screenshots");
    return message;
}
} // namespace

QString FeedbackThreadService::head(const QString &text)
{
    // Keeps a long answer body from flooding the log: 300 characters stay as they are, 301 become
    // the first 300 and an ellipsis.
    return text.size() > 300 ? text.left(300) + QStringLiteral("…") : text;
}

QCoro::Task<QList<FeedbackThreadSummary>> FeedbackThreadService::list()
{
    try {
        const HttpResponse answer = co_await HubRequest::send(
            HubRequest::request("GET", HubRequest::url(QStringLiteral("/api/feedback")), HubRequest::Headers::accept));
        if (answer.status != 200) {
            threadLog(QStringLiteral("一覧の取得に失敗 status=") + QString::number(answer.status)
                      + QStringLiteral(" body=") + head(bodyText(answer)));
            throw FeedbackThreadError(QStringLiteral("お問い合わせ履歴を取得できませんでした"));
        }
        const auto object = HubRequest::answerObject(answer, QStringLiteral("FeedbackThreadService.list"));
        const json::Fields fields(object);
        QList<FeedbackThreadSummary> threads;
        if (const auto *items = fields.arrayMember("threads")) {
            for (const auto &item : *items) {
                threads.append(summaryFrom(item));
            }
        }
        threadLog(QStringLiteral("一覧を取得 count=") + QString::number(threads.size()));
        co_return threads;
    } catch (const FeedbackThreadError &) {
        // Already logged where it was thrown, so it passes on without a second log line.
        throw;
    } catch (const json::FormatError &error) {
        // A thread refused by summaryFrom ends up here as well. The detail goes to the log, and
        // the user gets the same sentence as for a bad status. Exceptions of other types are not
        // translated.
        threadLog(QStringLiteral("一覧の形式が不正: ") + error.message());
        throw FeedbackThreadError(QStringLiteral("お問い合わせ履歴を取得できませんでした"));
    }
}

QCoro::Task<FeedbackThread> FeedbackThreadService::show(qint64 id)
{
    const QString idText = QString::number(id);
    try {
        const HttpResponse answer = co_await HubRequest::send(HubRequest::request(
            "GET", HubRequest::url(QStringLiteral("/api/feedback/") + idText), HubRequest::Headers::accept));
        if (answer.status != 200) {
            threadLog(QStringLiteral("スレッド取得に失敗 id=") + idText + QStringLiteral(" status=")
                      + QString::number(answer.status) + QStringLiteral(" body=") + head(bodyText(answer)));
            throw FeedbackThreadError(QStringLiteral("お問い合わせを取得できませんでした"));
        }
        const auto object = HubRequest::answerObject(answer, QStringLiteral("FeedbackThreadService.show"));
        const json::Fields fields(object);
        const auto *feedback = fields.objectMember("feedback");
        // A thread cannot be built without its opening, so this member is required, while a
        // missing "messages" array just means no replies.
        if (!feedback) {
            fields.refuse("feedback", json::Kind::object);
        }
        FeedbackThread thread;
        // The opening goes in first, so a returned thread holds at least one message, and three
        // replies make four.
        thread.messages.append(openingFrom(*feedback));
        if (const auto *items = fields.arrayMember("messages")) {
            for (const auto &item : *items) {
                thread.messages.append(replyFrom(item));
            }
        }
        threadLog(QStringLiteral("スレッドを取得 id=") + idText + QStringLiteral(" messages=")
                  + QString::number(thread.messages.size()));
        co_return thread;
    } catch (const FeedbackThreadError &) {
        throw;
    } catch (const json::FormatError &error) {
        threadLog(QStringLiteral("スレッドの形式が不正 id=") + idText + QStringLiteral(": ") + error.message());
        throw FeedbackThreadError(QStringLiteral("お問い合わせを取得できませんでした"));
    }
}

QCoro::Task<> FeedbackThreadService::reply(QString body, std::optional<QString> debugLog, qint64 id,
                                           QList<PickedFile> files, HubRequest::TransferProgress onProgress)
{
    const QString idText = QString::number(id);
    MultipartBody multipart;
    // Sent as given; unlike submit, nothing is trimmed here.
    multipart.addField(QStringLiteral("body"), body);
    const bool withLog = debugLog && !debugLog->isEmpty();
    if (withLog) {
        multipart.addField(QStringLiteral("debug_log"), *debugLog);
    }
    // Counts the files offered, up to the limit, for the log lines below; it is not the number of
    // parts added.
    const int kept = static_cast<int>(std::min<qsizetype>(files.size(), FeedbackService::maxScreenshots));
    // With typedByName false each part goes out as application/octet-stream, whatever its name.
    // The empty callback means that a skipped file leaves no trace in the log.
    addScreenshotParts(multipart, files, false, [](const PickedFile &) {});
    HttpRequest request = HubRequest::request(
        "POST", HubRequest::url(QStringLiteral("/api/feedback/") + idText + QStringLiteral("/reply")),
        HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    HubRequest::setMultipartBody(request, multipart);
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    // Built before the status is checked because both the success and the failure line use it.
    const QString details =
        QStringLiteral(" debug_log=") + boolText(withLog) + QStringLiteral(" screenshots=") + QString::number(kept);
    if (answer.status == 200 || answer.status == 201) {
        threadLog(QStringLiteral("返信を送信 id=") + idText + details);
        co_return;
    }
    threadLog(QStringLiteral("返信に失敗 id=") + idText + QStringLiteral(" status=") + QString::number(answer.status)
              + details + QStringLiteral(" body=") + head(bodyText(answer)));
    // Only 413 has a sentence of its own. The hub's answer goes to the log alone, whereas submit
    // passes it to refusalMessage.
    throw FeedbackThreadError(answer.status == 413
                                  ? QStringLiteral("添付のサイズが大きすぎます")
                                  : QStringLiteral("返信を送信できませんでした。時間をおいて再度お試しください。"));
}

QCoro::Task<int> FeedbackThreadService::unreadCount(QObject *owner)
{
    try {
        // The image header set of the hub's chat client: "Accept" and the bearer token.
        HttpRequest request = HubRequest::request("GET", HubRequest::url(QStringLiteral("/api/feedback/unread-count")),
                                                  HubRequest::Headers::accept);
        request.owner = owner;
        request.shareable = true;
        const HttpResponse answer = co_await HubRequest::send(std::move(request));
        if (answer.status != 200) {
            threadLog(QStringLiteral("未読数の取得に失敗 status=") + QString::number(answer.status));
            co_return 0;
        }
        const auto body = json::parseOrdered(answer.body);
        if (!body || !body->is_object()) {
            throw UnreadFormatError(QStringLiteral("the body is not a JSON object"));
        }
        // An absent or null "unread" keeps this 0 and is no error; a value of another kind, such
        // as "3" in quotes, is refused.
        int unread = 0;
        const auto *value = json::member(*body, "unread");
        if (value && !value->is_null()) {
            if (!value->is_number()) {
                throw UnreadFormatError(QStringLiteral("\"unread\" is not a number"));
            }
            // Both kinds of number become a double so that one range check serves them. Fractions
            // are cut towards zero: 3.9 counts as 3.
            const double number =
                value->is_number_float() ? std::trunc(value->get<double>()) : static_cast<double>(value->get<qint64>());
            // Has to come before the cast, since converting a double outside the range of int is
            // undefined in C++. A value such as 1e12 is refused here. The isfinite test is needed
            // for NaN, for which both comparisons are false.
            if (!std::isfinite(number) || number > std::numeric_limits<int>::max()
                || number < std::numeric_limits<int>::min()) {
                throw UnreadFormatError(QStringLiteral("\"unread\" is out of range"));
            }
            unread = static_cast<int>(number);
        }
        threadLog(QStringLiteral("未読数を取得 unread=") + QString::number(unread));
        co_return unread;
    } catch (...) {
        // Also takes what send throws, so a failed connection ends as 0 just like a malformed
        // body.
        threadLog(QStringLiteral("未読数の取得で例外: ") + errorText(std::current_exception()));
        co_return 0;
    }
}
