#include "sip/directory/directory_api.h"

#include "app/utils/debug_logger.h"
#include "auth/auth_service.h"
#include "base/json_util.h"
#include "platform/http_client.h"
#include "sip/organization_caches.h"

using ojson = nlohmann::ordered_json;

QCoro::Task<DirectoryFetchResult> DirectoryApi::fetch(std::optional<QString> etag)
{
    DirectoryFetchResult result;
    if (!AuthService::isAuthenticated()) {
        result.status = DirectoryFetchStatus::unauthenticated;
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
            QStringLiteral("DirectoryApi.fetch: GET /api/me/organization/directory 通信失敗"), failure);
        co_return result;
    }

    result.etag = AuthService::etagOf(answer);
    switch (answer.status) {
    case 200:
        break;
    case 304:
        result.status = DirectoryFetchStatus::notModified;
        co_return result;
    case 401:
        result.status = DirectoryFetchStatus::unauthenticated;
        co_return result;
    case 403:
        result.status = DirectoryFetchStatus::forbidden;
        co_return result;
    default:
        DebugLogger::instance().log(QStringLiteral("DirectoryApi.fetch: 想定外ステータス status=")
                                    + QString::number(answer.status));
        co_return result;
    }

    ojson body;
    try {
        body = ojson::parse(answer.body.constBegin(), answer.body.constEnd());
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("DirectoryApi.fetch: 応答の JSON 解析に失敗"), e);
        co_return result;
    }
    const auto *list = json::member(body, "directory_entries");
    if (!list || !list->is_array()) {
        DebugLogger::instance().log(
            QStringLiteral("DirectoryApi.fetch: 応答形式が不正（directory_entries が List でない）"));
        co_return result;
    }
    result.entries = OrganizationCaches::readRecords<DirectoryEntry>(*list);
    result.status = DirectoryFetchStatus::ok;
    co_return result;
}
