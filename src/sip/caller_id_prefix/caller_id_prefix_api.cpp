#include "sip/caller_id_prefix/caller_id_prefix_api.h"

#include "app/utils/debug_logger.h"
#include "auth/auth_service.h"
#include "base/json_util.h"
#include "platform/http_client.h"
#include "sip/organization_caches.h"

using ojson = nlohmann::ordered_json;

QCoro::Task<CallerIdPrefixFetchResult> CallerIdPrefixApi::fetch(std::optional<QString> etag)
{
    CallerIdPrefixFetchResult result;
    if (!AuthService::isAuthenticated()) {
        result.status = CallerIdPrefixFetchStatus::unauthenticated;
        co_return result;
    }
    HttpResponse answer;
    std::exception_ptr failure;
    try {
        answer = co_await AuthService::getWithEtag(path, etag, timeoutMs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DebugLogger::instance().log(
            QStringLiteral("CallerIdPrefixApi.fetch: GET /api/me/organization/callerid-prefixes 通信失敗"), failure);
        co_return result;
    }

    result.etag = AuthService::etagOf(answer);
    if (answer.status == 304) {
        result.status = CallerIdPrefixFetchStatus::notModified;
        co_return result;
    }
    if (answer.status == 401) {
        result.status = CallerIdPrefixFetchStatus::unauthenticated;
        co_return result;
    }
    if (answer.status != 200) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefixApi.fetch: 想定外ステータス status=")
                                    + QString::number(answer.status));
        co_return result;
    }

    ojson body;
    try {
        body = ojson::parse(answer.body.constBegin(), answer.body.constEnd());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefixApi.fetch: 応答の JSON 解析に失敗"), e);
        co_return result;
    }
    const auto *list = json::member(body, "prefixes");
    if (!list || !list->is_array()) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefixApi.fetch: 応答形式が不正（prefixes が List でない）"));
        co_return result;
    }
    result.prefixes = OrganizationCaches::readRecords<CallerIdPrefix>(*list);
    result.status = CallerIdPrefixFetchStatus::ok;
    co_return result;
}
