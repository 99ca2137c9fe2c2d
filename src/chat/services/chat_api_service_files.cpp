#include "chat/services/chat_api_service.h"

#include "chat/services/chat_api_service_requests.h"

#include <QRegularExpression>

#include <algorithm>

using namespace ChatApiRequests;

namespace {

// The hub path and query of an attachment URL, or none when the URL may not be fetched with the
// user's token: another host, another scheme, no path, a dot-segment in the path, or a path
// outside the hub's stored files.
std::optional<QByteArray> hubPathAndQuery(const QString &input)
{
    const QUrl url(input.trimmed());
    if (!url.isValid() || input.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QUrl base(HubRequest::baseUrl());
    if (!url.scheme().isEmpty() && url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        return std::nullopt;
    }
    if ((!url.scheme().isEmpty() || !url.host().isEmpty())
        && url.host().compare(base.host(), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    if (!path.startsWith('/')) {
        path.prepend('/');
    }
    // Segments are judged as the hub would see them after decoding ("%2e%2e", "..%2f", "..\").
    const QString decoded = QUrl::fromPercentEncoding(path);
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    for (const QString &segment : decoded.split(separator)) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    // Only the hub's stored files: a message's URL never reaches any other hub path with the
    // user's token.
    static const QStringList filePrefixes{QStringLiteral("/storage/"), QStringLiteral("/api/files/")};
    if (std::none_of(filePrefixes.begin(), filePrefixes.end(),
                     [&decoded](const QString &prefix) { return decoded.startsWith(prefix); })) {
        return std::nullopt;
    }
    if (url.hasQuery()) {
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    return path;
}

} // namespace

// ---- stored files ------------------------------------------------------------------------

QCoro::Task<QByteArray> ChatApiService::downloadAttachmentBytes(QString storagePath, TransferProgress onProgress)
{
    co_return co_await download(
        hubUrl(QStringLiteral("/api/files/download/") + HttpClient::encodePathSegment(storagePath)),
        std::move(onProgress));
}

QCoro::Task<QByteArray> ChatApiService::downloadAttachmentFromUrl(QString url, TransferProgress onProgress)
{
    const auto pathAndQuery = hubPathAndQuery(url);
    const QUrl target =
        pathAndQuery ? QUrl::fromEncoded(HubRequest::baseUrl().toUtf8() + *pathAndQuery, QUrl::StrictMode) : QUrl();
    if (!target.isValid() || !HubRequest::isHubOrigin(target)) {
        throw AppException(HubRequest::statusMessage(0));
    }
    co_return co_await download(target, std::move(onProgress));
}

QString ChatApiService::imageProxyUrl(const QString &storagePath)
{
    return HubRequest::baseUrl() + QStringLiteral("/api/image/") + HttpClient::encodePathSegment(storagePath);
}

QCoro::Task<QList<RoomFile>> ChatApiService::fetchRoomFiles(qint64 roomId, std::optional<QString> category)
{
    Query query;
    if (category && !category->isEmpty()) {
        query.append({QStringLiteral("category"), *category});
    }
    const Json answer = co_await request(
        "GET", hubUrl(QStringLiteral("/api/chat/room/") + id(roomId) + QStringLiteral("/files"), query), std::nullopt,
        "fetchRoomFiles");
    co_return ChatJson::Record(answer, "fetchRoomFiles").records<RoomFile>("files");
}

QCoro::Task<> ChatApiService::deleteRoomFile(qint64 roomId, QString storagePath)
{
    co_await call("DELETE", roomUrl(roomId, QStringLiteral("/files")), object("path", text(storagePath)));
}

QCoro::Task<> ChatApiService::resendRoomFile(qint64 roomId, QString storagePath)
{
    co_await call("POST", roomUrl(roomId, QStringLiteral("/files/resend")), object("path", text(storagePath)));
}
