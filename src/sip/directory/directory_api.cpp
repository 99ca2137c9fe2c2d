/*
 * Fetches the directory from the hub and maps the answer to a status and entries. The result
 * starts out as error, so a return that sets no status reports a failure. Only a 200 answer leaves
 * the switch and has its body parsed.
 */
#include "sip/directory/directory_api.h"

#include "auth/auth_service.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"
#include "sip/organization_caches.h"

QCoro::Task<DirectoryFetchResult> DirectoryApi::fetch(std::optional<QString> etag)
{
    DirectoryFetchResult result;
    if (!AuthService::isAuthenticated()) {
        result.status = DirectoryFetchStatus::unauthenticated;
        co_return result;
    }
    auto fetching = OrganizationCaches::fetchList(
        path, etag, timeoutMs, QStringLiteral("DirectoryApi.fetch: GET /api/me/organization/directory 通信失敗"));
    const auto fetched = co_await std::move(fetching);
    // Without an HTTP answer there is neither an ETag nor a status code to read, so the result
    // stays an error.
    if (!fetched) {
        co_return result;
    }
    const HttpResponse &answer = *fetched;

    result.etag = HubRequest::etagOf(answer);
    switch (answer.status) {
    case 200:
        break;
    case 304:
        result.status = DirectoryFetchStatus::notModified;
        co_return result;
    case 401:
        result.status = DirectoryFetchStatus::unauthenticated;
        co_return result;
    // Kept apart from the other failures because DirectoryRepository::refresh clears the cache on
    // forbidden but keeps it on an error.
    case 403:
        result.status = DirectoryFetchStatus::forbidden;
        co_return result;
    default:
        DebugLogger::instance().log(QStringLiteral("DirectoryApi.fetch: 想定外ステータス status=")
                                    + QString::number(answer.status));
        co_return result;
    }

    const auto list = OrganizationCaches::answerArray(
        answer.body, "directory_entries", QStringLiteral("DirectoryApi.fetch: 応答の JSON 解析に失敗"),
        QStringLiteral("DirectoryApi.fetch: 応答形式が不正（directory_entries が List でない）"));
    if (!list) {
        co_return result;
    }
    result.entries = OrganizationCaches::readRecords<DirectoryEntry>(*list);
    // Set only once the list has been read, so ok always comes with the entries of this answer.
    result.status = DirectoryFetchStatus::ok;
    co_return result;
}
