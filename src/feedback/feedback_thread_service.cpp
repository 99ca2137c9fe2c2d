#include "feedback/feedback_thread_service.h"

#include "auth/hub_request.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/http_client.h"

#include <cmath>
#include <limits>

namespace {
void log(const QString &line) { DebugLogger::instance().log(QStringLiteral("feedback-thread: ") + line); }

class UnreadFormatError : public AppException {
public:
    using AppException::AppException;
};
} // namespace

QCoro::Task<int> FeedbackThreadService::unreadCount()
{
    try {
        // The image header set of the hub's chat client: "Accept" and the bearer token.
        const HttpResponse answer = co_await HubRequest::send(HubRequest::request(
            "GET", HubRequest::url(QStringLiteral("/api/feedback/unread-count")), HubRequest::Headers::accept));
        if (answer.status != 200) {
            log(QStringLiteral("未読数の取得に失敗 status=") + QString::number(answer.status));
            co_return 0;
        }
        const auto body = json::parseOrdered(answer.body);
        if (!body || !body->is_object()) {
            throw UnreadFormatError(QStringLiteral("the body is not a JSON object"));
        }
        int unread = 0;
        const auto *value = json::member(*body, "unread");
        if (value && !value->is_null()) {
            if (!value->is_number()) {
                throw UnreadFormatError(QStringLiteral("\"unread\" is not a number"));
            }
            const double number =
                value->is_number_float() ? std::trunc(value->get<double>()) : static_cast<double>(value->get<qint64>());
            if (!std::isfinite(number) || number > std::numeric_limits<int>::max()
                || number < std::numeric_limits<int>::min()) {
                throw UnreadFormatError(QStringLiteral("\"unread\" is out of range"));
            }
            unread = static_cast<int>(number);
        }
        log(QStringLiteral("未読数を取得 unread=") + QString::number(unread));
        co_return unread;
    } catch (...) {
        log(QStringLiteral("未読数の取得で例外: ") + errorText(std::current_exception()));
        co_return 0;
    }
}
