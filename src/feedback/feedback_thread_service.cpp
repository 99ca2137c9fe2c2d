#include "feedback/feedback_thread_service.h"

#include "auth/auth_service.h"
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
        HttpRequest request;
        request.method = "GET";
        request.url = HttpClient::buildUrl(AuthService::baseUrl(), QStringLiteral("/api/feedback/unread-count"));
        // The image header set of the hub's chat client: "Accept" and the bearer token.
        request.headers = AuthService::acceptHeaders(request.url);
        const HttpResponse answer = co_await HttpClient::send(std::move(request));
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
