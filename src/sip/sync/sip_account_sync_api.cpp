/*
 * Carries out the hub's SIP-account requests and folds each outcome into a result struct. The
 * three list fetches share fetchList, while create and update share write; deletion has its own
 * path. Each operation checks the sign-in first, sends the request, maps the HTTP status and, for
 * lists and writes, decodes the body into RemoteSipAccount records. Results start out as failures,
 * so an early return that sets no status reports an error.
 */
#include "sip/sync/sip_account_sync_api.h"

#include "auth/auth_service.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

using ojson = nlohmann::ordered_json;

namespace {

// Lines never carry a body, a credential or the token: only paths, statuses and error kinds.
constexpr LogLine syncApiLog{u"[sip-sync-api] "};

// The kind of a failure for the log: the network failure's code name, or the error's class.
QString kindOf(const std::exception_ptr &failure)
{
    // Rethrowing lets the handlers sort the stored exception by type. The first match wins, so
    // std::exception must stay behind the specific classes.
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError &e) {
        return NetworkError::codeName(e.code());
    } catch (const RemoteSipAccountFormatError &) {
        return QStringLiteral("FormatException");
    } catch (const AppException &) {
        return QStringLiteral("AppException");
    } catch (const std::exception &) {
        return QStringLiteral("Exception");
    } catch (...) {}
    return QStringLiteral("UnknownError");
}

// The body as JSON; a text that is no JSON throws RemoteSipAccountFormatError with the reason.
ojson decode(const QByteArray &body)
{
    try {
        // Rethrown as the record error class, so kindOf logs a malformed body and an unreadable
        // record alike as "FormatException".
        return json::parseOrderedOrThrow(body);
    } catch (const json::FormatError &e) {
        throw RemoteSipAccountFormatError(e.message());
    }
}

QString bodyText(const HttpResponse &answer) { return QString::fromUtf8(answer.body); }

} // namespace

QString SipAccountSyncApi::invalidSyncIdMessage() { return QStringLiteral("同期 ID が不正です。"); }

std::optional<QString> SipAccountSyncApi::accountPath(const QString &syncId)
{
    // The ".." test looks anywhere in the id, so "a..b" is refused as well, while "a.b" passes.
    if (syncId.isEmpty() || syncId == QLatin1String(".") || syncId.contains(QLatin1Char('/'))
        || syncId.contains(QLatin1String(".."))) {
        return std::nullopt;
    }
    return accountsPath + QLatin1Char('/') + HttpClient::encodePathSegment(syncId);
}

QCoro::Task<SipAccountSyncFetchResult> SipAccountSyncApi::fetchFernioExtension(std::optional<QString> etag)
{
    return fetchList(fernioExtensionPath, std::move(etag));
}

QCoro::Task<SipAccountSyncFetchResult> SipAccountSyncApi::fetchOrgDistributed(std::optional<QString> etag)
{
    return fetchList(orgDistributedPath, std::move(etag));
}

QCoro::Task<SipAccountSyncFetchResult> SipAccountSyncApi::fetchPersonal(std::optional<QString> etag)
{
    return fetchList(personalPath, std::move(etag));
}

// The parameters are taken by value because the coroutine's frame must own them: the caller's
// arguments may be gone when it resumes after the request.
QCoro::Task<SipAccountSyncFetchResult> SipAccountSyncApi::fetchList(QString path, std::optional<QString> etag)
{
    SipAccountSyncFetchResult result;
    if (!AuthService::isAuthenticated()) {
        syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → token missing (unauthenticated)"));
        result.status = SipAccountSyncStatus::unauthenticated;
        co_return result;
    }

    HttpResponse answer;
    std::exception_ptr failure;
    // Building the request is covered as well as sending it. The exception is kept and handled
    // after the block, where logging and the result are written once.
    try {
        HttpRequest request = HubRequest::request("GET", HubRequest::url(path), HubRequest::Headers::accept, timeoutMs);
        HubRequest::setIfNoneMatch(request, etag);
        answer = co_await HubRequest::send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → NETWORK ERROR ") + kindOf(failure));
        // The status stays error and httpStatus stays empty, which sets a failed connection apart
        // from an answer with an unexpected status.
        result.message = errorText(failure);
        co_return result;
    }

    // Read before the switch because both 304 and 200 hand the ETag back.
    const auto answerEtag = HubRequest::etagOf(answer);
    syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → http=") + QString::number(answer.status));
    switch (answer.status) {
    case 304:
        // The account list is empty here because nothing was sent, not because the hub has no
        // accounts; callers must test the status before using it.
        result.status = SipAccountSyncStatus::notModified;
        result.etag = answerEtag;
        co_return result;
    case 403:
        result.status = SipAccountSyncStatus::forbidden;
        co_return result;
    case 200:
        break;
    default:
        // Any other status remains an error, with the number and the raw body kept for the caller.
        result.httpStatus = answer.status;
        result.message = bodyText(answer);
        co_return result;
    }

    try {
        const ojson body = decode(answer.body);
        const ojson *list = json::member(body, "sip_accounts");
        if (!list || !list->is_array()) {
            syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → unexpected body shape"));
            result.message = QStringLiteral("unexpected body shape");
            co_return result;
        }
        // Collected in a local list and moved into the result only after the last record is read,
        // so a throw halfway leaves no partial list behind an error status.
        QList<RemoteSipAccount> accounts;
        for (const auto &element : *list) {
            // Elements that are no objects are skipped: a list holding 5 and one valid record
            // gives one account. An object that fromJson refuses throws instead.
            if (element.is_object()) {
                accounts << RemoteSipAccount::fromJson(element);
            }
        }
        syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → ok count=") + QString::number(accounts.size()));
        result.status = SipAccountSyncStatus::ok;
        result.accounts = std::move(accounts);
        result.etag = answerEtag;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // One unreadable record fails the whole list.
        syncApiLog(QStringLiteral("fetch ") + path + QStringLiteral(" → PARSE FAILED ") + kindOf(failure));
        result.message = QStringLiteral("parse failed: ") + errorText(failure);
    }
    co_return result;
}

QCoro::Task<SipAccountSyncCreateResult> SipAccountSyncApi::create(ojson body)
{
    return write("POST", accountsPath, QStringLiteral("create"), std::move(body));
}

QCoro::Task<SipAccountSyncCreateResult> SipAccountSyncApi::update(QString syncId, ojson body)
{
    // Tested before the id, so a signed-out caller gets unauthenticated even with an invalid id.
    // write tests again because create reaches it directly.
    if (!AuthService::isAuthenticated()) {
        SipAccountSyncCreateResult result;
        result.status = SipAccountSyncCreateStatus::unauthenticated;
        co_return result;
    }
    const auto path = accountPath(syncId);
    if (!path) {
        syncApiLog(QStringLiteral("update → invalid sync id (refused)"));
        SipAccountSyncCreateResult result;
        // No request is sent for a refused id; the status remains error and only the message tells
        // the reason.
        result.message = invalidSyncIdMessage();
        co_return result;
    }
    SipAccountSyncCreateResult result = co_await write("PUT", *path, QStringLiteral("update"), std::move(body));
    co_return result;
}

// The word only labels the log lines; the method and the path decide what the hub does.
QCoro::Task<SipAccountSyncCreateResult> SipAccountSyncApi::write(QByteArray method, QString path, QString word,
                                                                 ojson body)
{
    SipAccountSyncCreateResult result;
    if (!AuthService::isAuthenticated()) {
        result.status = SipAccountSyncCreateStatus::unauthenticated;
        co_return result;
    }

    HttpRequest request = HubRequest::request(method, HubRequest::url(path), HubRequest::Headers::json, timeoutMs);
    HubRequest::setJsonBody(request, body);

    HttpResponse answer;
    std::exception_ptr failure;
    try {
        answer = co_await HubRequest::send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        syncApiLog(word + QStringLiteral(" → NETWORK ERROR ") + kindOf(failure));
        result.message = errorText(failure);
        co_return result;
    }

    syncApiLog(word + QStringLiteral(" → http=") + QString::number(answer.status));
    switch (answer.status) {
    // Both success codes go on to the decoding, whichever of the two methods was used.
    case 200:
    case 201:
        break;
    case 403:
        result.status = SipAccountSyncCreateStatus::forbidden;
        co_return result;
    case 422:
        // The hub's explanation is passed on as raw body text. httpStatus is left empty, since the
        // status already names the case.
        result.status = SipAccountSyncCreateStatus::validation;
        result.message = bodyText(answer);
        co_return result;
    default:
        result.httpStatus = answer.status;
        result.message = bodyText(answer);
        co_return result;
    }

    try {
        const ojson decoded = decode(answer.body);
        const ojson *inner = json::member(decoded, "sip_account");
        // The record may sit under "sip_account" or be the whole body; if that key is absent or
        // holds no object, the body itself is read. The reference points into decoded or its
        // member, so decoded must outlive it.
        const ojson &record = inner && inner->is_object() ? *inner : decoded;
        if (!record.is_object()) {
            syncApiLog(word + QStringLiteral(" → unexpected body shape"));
            result.message = QStringLiteral("unexpected body shape");
            co_return result;
        }
        result.account = RemoteSipAccount::fromJson(record);
        // Set only after the record has been read. An error from this block therefore concerns the
        // answer, not a refusal: the hub had already replied with 200 or 201.
        result.status = SipAccountSyncCreateStatus::ok;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        syncApiLog(word + QStringLiteral(" → PARSE FAILED ") + kindOf(failure));
        result.message = QStringLiteral("parse failed: ") + errorText(failure);
    }
    co_return result;
}

// Unlike the other results, this one has no status enum: ok decides, and error holds a sentence
// for each refusal or failure.
QCoro::Task<SipAccountSyncDeleteResult> SipAccountSyncApi::deleteAccount(QString syncId)
{
    SipAccountSyncDeleteResult result;
    if (!AuthService::isAuthenticated()) {
        result.error = QStringLiteral("ログインが必要です。");
        co_return result;
    }
    const auto path = accountPath(syncId);
    if (!path) {
        syncApiLog(QStringLiteral("delete → invalid sync id (refused)"));
        result.error = invalidSyncIdMessage();
        co_return result;
    }

    HttpRequest request = HubRequest::request("DELETE", HubRequest::url(*path), HubRequest::Headers::accept, timeoutMs);

    HttpResponse answer;
    std::exception_ptr failure;
    try {
        answer = co_await HubRequest::send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        syncApiLog(QStringLiteral("delete → NETWORK ERROR ") + kindOf(failure));
        result.error = errorText(failure);
        co_return result;
    }

    syncApiLog(QStringLiteral("delete → http=") + QString::number(answer.status));
    // Counting 404 as success makes a repeated deletion harmless: the second call finds nothing
    // and still reports ok. The body is not read.
    if (answer.status == 200 || answer.status == 204 || answer.status == 404) {
        result.ok = true;
        co_return result;
    }
    // Status 500 gives "サーバーエラー (500)"; the answer's body is left out of the sentence.
    result.error = QStringLiteral("サーバーエラー (") + QString::number(answer.status) + QStringLiteral(")");
    co_return result;
}
