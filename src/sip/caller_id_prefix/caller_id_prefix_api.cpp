/*
 * Asks the hub for the prefix list and turns the outcome into a status. The result starts out as
 * error, so a return that sets no status reports a failure. The prefixes are filled in only on the
 * last path, just before the status becomes ok.
 */
#include "sip/caller_id_prefix/caller_id_prefix_api.h"

#include "auth/auth_service.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"
#include "sip/organization_caches.h"

QCoro::Task<CallerIdPrefixFetchResult> CallerIdPrefixApi::fetch(std::optional<QString> etag)
{
    CallerIdPrefixFetchResult result;
    if (!AuthService::isAuthenticated()) {
        result.status = CallerIdPrefixFetchStatus::unauthenticated;
        co_return result;
    }
    auto fetching = OrganizationCaches::fetchList(
        path, etag, timeoutMs,
        QStringLiteral("CallerIdPrefixApi.fetch: GET /api/me/organization/callerid-prefixes 通信失敗"));
    const auto fetched = co_await std::move(fetching);
    if (!fetched) {
        co_return result;
    }
    const HttpResponse &answer = *fetched;

    // Taken before the status is looked at, so a 304 answer carries its ETag too.
    result.etag = HubRequest::etagOf(answer);
    // A 304 answer has no body, so it must return before the parsing below; the caller goes on
    // with its cached list.
    if (answer.status == 304) {
        result.status = CallerIdPrefixFetchStatus::notModified;
        co_return result;
    }
    if (answer.status == 401) {
        result.status = CallerIdPrefixFetchStatus::unauthenticated;
        co_return result;
    }
    // A 403 ends here as well and keeps the initial error status.
    if (answer.status != 200) {
        DebugLogger::instance().log(QStringLiteral("CallerIdPrefixApi.fetch: 想定外ステータス status=")
                                    + QString::number(answer.status));
        co_return result;
    }

    const auto list = OrganizationCaches::answerArray(
        answer.body, "prefixes", QStringLiteral("CallerIdPrefixApi.fetch: 応答の JSON 解析に失敗"),
        QStringLiteral("CallerIdPrefixApi.fetch: 応答形式が不正（prefixes が List でない）"));
    if (!list) {
        co_return result;
    }
    result.prefixes = OrganizationCaches::readRecords<CallerIdPrefix>(*list);
    result.status = CallerIdPrefixFetchStatus::ok;
    co_return result;
}
