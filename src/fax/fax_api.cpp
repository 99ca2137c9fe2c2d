/*
 * Talks to the hub about faxes: a room's sender number, sending a PDF, the cover-sheet defaults
 * and rendering a cover sheet. Requests start in faxRequest, which sets address, headers and
 * limits; faxTransfer builds on it for the two POSTs. They go out through HubRequest::send, and a
 * status other than the expected one becomes a FaxSendException. Its text is fixed for the GETs
 * and taken from the hub's answer, where it has one, for the POSTs.
 */
#include "fax/fax_api.h"

#include "auth/auth_service.h"
#include "auth/hub_request.h"
#include "base/json_util.h"

namespace {
// The base of both request kinds. The response cap set here therefore also bounds the PDF that
// create() receives.
HttpRequest faxRequest(const QByteArray &method, const QString &path, bool json, int timeoutMs)
{
    HttpRequest request;
    request.method = method;
    request.url = HttpClient::buildUrl(FaxHttp::baseUrl(), path);
    request.headers = FaxHttp::headers(json);
    request.timeoutMs = timeoutMs;
    request.maxResponseBytes = HubRequest::answerLimitBytes;
    return request;
}

// An upload, or a request whose answer is a rendered PDF: it fails only on a stall.
HttpRequest faxTransfer(const QString &path, bool json, HubRequest::TransferProgress onProgress)
{
    HttpRequest request = faxRequest("POST", path, json, 0);
    HubRequest::makeTransfer(request, std::move(onProgress));
    return request;
}

// The text of a member when present and not null.
std::optional<QString> textOf(const nlohmann::ordered_json &object, const char *key)
{
    const auto *value = json::member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return json::textForm(*value);
}

// Blank text counts as absent, so "  " gives nullopt and " 03 " gives "03".
std::optional<QString> trimmedOrAbsent(const nlohmann::ordered_json &object, const char *key)
{
    auto text = textOf(object, key);
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// A missing or null limit takes the fallback, but one of the wrong type or outside 0 to 1000000
// throws, which fails the whole fetchDefaults() call.
int limitOf(const nlohmann::ordered_json &limits, const char *key, int fallback)
{
    const auto *value = json::member(limits, key);
    if (!value || value->is_null()) {
        return fallback;
    }
    if (!value->is_number()) {
        throw json::FormatError(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is not a number"));
    }
    const auto truncated = json::truncatedToInteger(value->get<double>());
    // The range is checked before the cast below, so a huge number cannot overflow int. The bounds
    // themselves are accepted, and the fraction is dropped first: 60.9 becomes 60.
    if (!truncated || *truncated > 1000000 || *truncated < 0) {
        throw json::FormatError(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is out of range"));
    }
    return static_cast<int>(*truncated);
}
} // namespace

QString FaxHttp::baseUrl() { return HubRequest::baseUrl(); }

// The json flag adds only the Content-Type; multipart requests pass false so that they do not
// announce a JSON body.
HttpHeaders FaxHttp::headers(bool json)
{
    HttpHeaders headers{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    if (json) {
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    // Read anew for each request, so a changed token applies from the next one. Without a token
    // the request goes out with no Authorization header.
    if (const auto token = AuthService::token()) {
        headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()});
    }
    return headers;
}

// ---- send ------------------------------------------------------------------------------------

QCoro::Task<FaxSenderNumber> FaxSendApi::fetchRoomSender(qint64 roomId)
{
    const HttpResponse answer = co_await HubRequest::send(
        faxRequest("GET", QStringLiteral("/api/fax/rooms/") + QString::number(roomId) + QStringLiteral("/sender"), true,
                   HubRequest::defaultTimeoutMs));
    if (answer.status != 200) {
        throw FaxSendException(QStringLiteral("発信元番号を取得できませんでした"));
    }
    const auto body = json::parseOrderedOrThrow(answer.body);
    if (!body.is_object()) {
        throw FaxSendException(QStringLiteral("発信元番号を取得できませんでした"));
    }
    FaxSenderNumber sender;
    sender.phoneNumber = textOf(body, "phone_number");
    const auto *canSend = json::member(body, "can_send");
    // Only a JSON true allows sending. A missing member, null, 1 or "true" all leave the room
    // unable to send.
    sender.canSend = canSend && canSend->is_boolean() && canSend->get<bool>();
    co_return sender;
}

// Works on any body: one that is not a JSON object gives the default sentence and no code. Message
// and code are read independently, so a null message still keeps the code beside the default
// sentence.
FaxSendException FaxSendApi::sendRefusal(const QByteArray &body)
{
    const auto doc = json::parseOrdered(body);
    if (!doc || !doc->is_object()) {
        return FaxSendException(defaultSendFailure);
    }
    return FaxSendException(textOf(*doc, "message").value_or(defaultSendFailure), textOf(*doc, "code"));
}

// The arguments are taken by value because the coroutine may suspend at co_await; its frame then
// owns them, whatever the caller does with its own.
QCoro::Task<> FaxSendApi::sendFax(qint64 roomId, QString calleeNumber, QByteArray pdfBytes, QString documentName,
                                  HubRequest::TransferProgress onProgress)
{
    MultipartBody body;
    body.addField(QStringLiteral("chat_room_id"), QString::number(roomId));
    body.addField(QStringLiteral("callee_phonenumber"), calleeNumber);
    // The name is optional to the request: an empty one is left out, not sent as an empty field.
    // The uploaded file is called fax.pdf either way.
    if (!documentName.isEmpty()) {
        body.addField(QStringLiteral("name"), documentName);
    }
    body.addFile(QStringLiteral("file"), QStringLiteral("fax.pdf"), QByteArrayLiteral("application/pdf"), pdfBytes);
    HttpRequest request = faxTransfer(QStringLiteral("/api/fax/send"), false, std::move(onProgress));
    HubRequest::setMultipartBody(request, body);
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    if (answer.status != 201) {
        throw sendRefusal(answer.body);
    }
}

// ---- cover sheet -----------------------------------------------------------------------------

QString FaxCoverSheetResult::title() const
{
    // A present but empty name counts as none, so the title never ends in a dangling "と".
    return documentName && !documentName->isEmpty() ? QStringLiteral("FAX送付状と") + *documentName
                                                    : QStringLiteral("FAX送付状");
}

QCoro::Task<FaxCoverSheetDefaults> FaxCoverSheetApi::fetchDefaults()
{
    const HttpResponse answer = co_await HubRequest::send(
        faxRequest("GET", QStringLiteral("/api/fax/cover-sheet"), true, HubRequest::defaultTimeoutMs));
    if (answer.status != 200) {
        throw FaxSendException(QStringLiteral("送付状の初期値を取得できませんでした"));
    }
    const auto body = json::parseOrderedOrThrow(answer.body);
    if (!body.is_object()) {
        throw FaxSendException(QStringLiteral("送付状の初期値を取得できませんでした"));
    }
    // Stands in for a section that is missing or not an object, so the lookups below need no
    // special case: the sender fields come out absent and the limits 60 and 400. It is a named
    // object because the references bind to it; a temporary in the conditional would force a copy.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const auto *senderMember = json::member(body, "sender");
    const auto &sender = senderMember && senderMember->is_object() ? *senderMember : empty;
    const auto *limitsMember = json::member(body, "limits");
    const auto &limits = limitsMember && limitsMember->is_object() ? *limitsMember : empty;
    FaxCoverSheetDefaults defaults;
    defaults.company = trimmedOrAbsent(sender, "company");
    defaults.department = trimmedOrAbsent(sender, "department");
    defaults.name = trimmedOrAbsent(sender, "name");
    defaults.tel = trimmedOrAbsent(sender, "tel");
    defaults.fax = trimmedOrAbsent(sender, "fax");
    defaults.subjectMax = limitOf(limits, "subject_max", 60);
    defaults.bodyMax = limitOf(limits, "body_max", 400);
    co_return defaults;
}

// Gives the name a .pdf ending, replacing the last extension: "scan.docx" becomes "scan.pdf",
// "a.b.docx" becomes "a.b.pdf", and "Scan.PDF" stays as it is. A blank name becomes
// "document.pdf".
QString FaxCoverSheetApi::pdfFilename(const QString &name)
{
    QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("document.pdf");
    }
    if (trimmed.toLower().endsWith(QLatin1String(".pdf"))) {
        return trimmed;
    }
    const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is not an extension: cutting there would leave an empty stem, so
    // ".docx" becomes ".docx.pdf".
    if (dot > 0) {
        trimmed.truncate(dot);
    }
    return trimmed + QStringLiteral(".pdf");
}

// Picks one sentence, field errors before the general message. For
// {"errors":{"subject":["A","B"],"body":["C"]},"message":"M"} it is "A"; with "errors" empty or
// absent it is "M".
QString FaxCoverSheetApi::createRefusal(const QByteArray &body)
{
    const auto doc = json::parseOrdered(body);
    if (!doc || !doc->is_object()) {
        return defaultCreateFailure;
    }
    const auto *errors = json::member(*doc, "errors");
    if (errors && errors->is_object() && !errors->empty()) {
        // The ordered JSON type keeps the hub's order, so this is the field the hub listed first;
        // a sorted object would give the alphabetically first one.
        const auto &first = errors->begin().value();
        if (first.is_array() && !first.empty()) {
            return json::textForm(first.at(0));
        }
        return defaultCreateFailure;
    }
    return textOf(*doc, "message").value_or(defaultCreateFailure);
}

QCoro::Task<QByteArray> FaxCoverSheetApi::create(FaxCoverSheetFields fields, std::optional<QByteArray> documentPdf,
                                                 QString documentName, HubRequest::TransferProgress onProgress)
{
    // The body format follows from the document: without one the headers announce JSON, with one
    // they leave the Content-Type out. The test below has to make the same choice, or headers and
    // body would disagree.
    HttpRequest request = faxTransfer(QStringLiteral("/api/fax/cover-sheet"), !documentPdf, std::move(onProgress));
    if (!documentPdf) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto &[key, value] : fields) {
            // Empty values are sent too, unlike in the multipart branch. Assigning by key means a
            // repeated key keeps its first position and takes the last value.
            object[key.toStdString()] = json::toJson(value);
        }
        request.body = json::dump(object);
    } else {
        MultipartBody body;
        for (const auto &[key, value] : fields) {
            if (!value.isEmpty()) {
                body.addField(key, value);
            }
        }
        body.addFile(QStringLiteral("document"), pdfFilename(documentName), QByteArrayLiteral("application/pdf"),
                     *documentPdf);
        HubRequest::setMultipartBody(request, body);
    }
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    if (answer.status != 200) {
        throw FaxSendException(createRefusal(answer.body));
    }
    // On success the body is the PDF itself, so it is handed on without parsing.
    co_return answer.body;
}
