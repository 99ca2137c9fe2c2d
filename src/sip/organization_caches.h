#pragma once

#include "platform/http_client.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

// The organisation's lists (directory and caller-ID prefixes): their fetching at the hub and the
// preferences keys of their caches.
// They belong to the signed-in user's organisation, so signing out or in as another user clears
// them together with the synchronised SIP accounts.
namespace OrganizationCaches {

inline const QString directoryEntriesKey = QStringLiteral("directory_entries_v1");
inline const QString directoryEtagKey = QStringLiteral("directory_etag_v1");
inline const QString callerIdPrefixesKey = QStringLiteral("caller_id_prefixes_v1");
inline const QString callerIdPrefixesEtagKey = QStringLiteral("caller_id_prefixes_etag_v1");

// Removes the cached directory and caller-ID prefixes with their ETags.
void clear();
// Removes one cached list with its ETag.
void clearList(const QString &key, const QString &etagKey);

// The records of a JSON array in their order, each read by T::fromJson, which gives none for an
// element it cannot read (that one is skipped).
template <typename T>
QList<T> readRecords(const nlohmann::ordered_json &array)
{
    QList<T> records;
    for (const auto &element : array) {
        if (auto record = T::fromJson(element)) {
            records << *record;
        }
    }
    return records;
}

// The JSON stored under key; none when absent or empty. Text that is not JSON throws the
// parser's exception, for the caller to log with its own line.
std::optional<nlohmann::ordered_json> cachedJson(const QString &key);

// The list cached under key: empty when absent, empty or not an array.
template <typename T>
QList<T> readCachedList(const QString &key)
{
    const auto doc = cachedJson(key);
    if (!doc || !doc->is_array()) {
        return {};
    }
    return readRecords<T>(*doc);
}

// Stores the array under key and the ETag under etagKey; no ETag, or an empty one, removes it.
void storeJson(const QString &key, const QString &etagKey, const nlohmann::ordered_json &array,
               const std::optional<QString> &etag);

// Stores the records as a JSON array of their toJson objects, with the ETag as storeJson does.
template <typename T>
void storeList(const QString &key, const QString &etagKey, const QList<T> &records, const std::optional<QString> &etag)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &record : records) {
        array.push_back(record.toJson());
    }
    storeJson(key, etagKey, array, etag);
}

// One conditional GET of a list at the hub; none when the request failed before an answer, which
// is logged as failureLine with the error.
QCoro::Task<std::optional<HttpResponse>> fetchList(QString path, std::optional<QString> etag, int timeoutMs,
                                                   QString failureLine);

// The array under key in the body of a 200 answer; none when the body is not JSON (logged as
// parseFailureLine with the error) or key holds no array (logged as shapeFailureLine).
std::optional<nlohmann::ordered_json> answerArray(const QByteArray &body, const char *key,
                                                  const QString &parseFailureLine, const QString &shapeFailureLine);

} // namespace OrganizationCaches
