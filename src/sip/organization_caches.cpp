/*
 * Keeps JSON lists in the preferences, each as text under one key with its ETag under another, and
 * fetches such lists from the hub. fetchList sends the ETag, answerArray takes the list out of a
 * body, and storeJson writes list and ETag as a pair.
 */
#include "sip/organization_caches.h"

#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/preferences.h"

namespace OrganizationCaches {

void clearList(const QString &key, const QString &etagKey)
{
    // The two go together: an ETag left alone could make the hub answer "not modified" with no
    // list here to fall back on.
    auto &prefs = Preferences::instance();
    prefs.remove(key);
    prefs.remove(etagKey);
}

void clear()
{
    clearList(directoryEntriesKey, directoryEtagKey);
    clearList(callerIdPrefixesKey, callerIdPrefixesEtagKey);
}

std::optional<nlohmann::ordered_json> cachedJson(const QString &key)
{
    const auto text = Preferences::instance().getString(key);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return json::parseOrderedOrThrow(text->toUtf8());
}

void storeJson(const QString &key, const QString &etagKey, const nlohmann::ordered_json &array,
               const std::optional<QString> &etag)
{
    auto &prefs = Preferences::instance();
    prefs.setString(key, QString::fromUtf8(json::dump(array)));
    // An ETag of an earlier list must not stay beside the new one, as it would vouch for content
    // that is no longer stored.
    if (etag && !etag->isEmpty()) {
        prefs.setString(etagKey, *etag);
    } else {
        prefs.remove(etagKey);
    }
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<std::optional<HttpResponse>> fetchList(QString path, std::optional<QString> etag, int timeoutMs,
                                                   QString failureLine)
{
    std::exception_ptr failure;
    try {
        HttpRequest request = HubRequest::request("GET", HubRequest::url(path), HubRequest::Headers::accept, timeoutMs);
        HubRequest::setIfNoneMatch(request, etag);
        HttpResponse answer = co_await HubRequest::send(std::move(request));
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    DebugLogger::instance().log(failureLine, failure);
    co_return std::nullopt;
}

std::optional<nlohmann::ordered_json> answerArray(const QByteArray &body, const char *key,
                                                  const QString &parseFailureLine, const QString &shapeFailureLine)
{
    nlohmann::ordered_json doc;
    try {
        doc = json::parseOrderedOrThrow(body);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(parseFailureLine, e);
        return std::nullopt;
    }
    const auto *list = json::member(doc, key);
    // Checked before doc[key] is used, since that operator would insert a null for a missing key.
    if (!list || !list->is_array()) {
        DebugLogger::instance().log(shapeFailureLine);
        return std::nullopt;
    }
    // Moved out of the answer, not copied.
    return std::move(doc[key]);
}

} // namespace OrganizationCaches
