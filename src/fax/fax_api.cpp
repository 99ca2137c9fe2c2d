#include "fax/fax_api.h"

#include "base/json_fields.h"
#include "base/json_util.h"
#include "hub/hub_request.h"

namespace {
// "Accept", "Content-Type" only for JSON requests (multipart bodies set their own), and the
// bearer token whenever one is held.
HttpRequest faxRequest(const QByteArray &method, const QString &path, bool json, int timeoutMs)
{
    return HubRequest::request(method, HubRequest::url(path),
                               json ? HubRequest::Headers::json : HubRequest::Headers::accept, timeoutMs);
}

// An upload, or a request whose answer is a rendered PDF: it fails only on a stall.
HttpRequest faxTransfer(const QString &path, bool json, HubRequest::TransferProgress onProgress)
{
    HttpRequest request = faxRequest("POST", path, json, 0);
    HubRequest::makeTransfer(request, std::move(onProgress));
    return request;
}

int limitOf(const json::Fields &limits, const char *key, int fallback)
{
    const auto *value = limits.present(key);
    if (!value) {
        return fallback;
    }
    if (!value->is_number()) {
        throw json::FormatError(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is not a number"));
    }
    const auto truncated = json::asTruncatedNumber(*value);
    if (!truncated || *truncated > 1000000 || *truncated < 0) {
        throw json::FormatError(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" is out of range"));
    }
    return static_cast<int>(*truncated);
}
} // namespace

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
    const json::Fields fields(body);
    FaxSenderNumber sender;
    sender.phoneNumber = fields.textForm("phone_number");
    sender.canSend = fields.isTrue("can_send");
    co_return sender;
}

FaxSendException FaxSendApi::sendRefusal(const QByteArray &body)
{
    const auto doc = json::parseOrdered(body);
    if (!doc || !doc->is_object()) {
        return FaxSendException(defaultSendFailure);
    }
    const json::Fields fields(*doc);
    return FaxSendException(fields.textForm("message").value_or(defaultSendFailure), fields.textForm("code"));
}

QCoro::Task<> FaxSendApi::sendFax(qint64 roomId, QString calleeNumber, QByteArray pdfBytes, QString documentName,
                                  HubRequest::TransferProgress onProgress)
{
    MultipartBody body;
    body.addField(QStringLiteral("chat_room_id"), QString::number(roomId));
    body.addField(QStringLiteral("callee_phonenumber"), calleeNumber);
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
    // A sender or limits of another kind than an object reads as none given.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const auto answerFields = json::Fields::tolerant(body);
    const auto *senderMember = answerFields.objectMember("sender");
    const json::Fields sender(senderMember ? *senderMember : empty);
    const auto *limitsMember = answerFields.objectMember("limits");
    const json::Fields limits(limitsMember ? *limitsMember : empty);
    using Empty = json::Fields::Empty;
    FaxCoverSheetDefaults defaults;
    defaults.company = sender.trimmedTextForm("company", Empty::absent);
    defaults.department = sender.trimmedTextForm("department", Empty::absent);
    defaults.name = sender.trimmedTextForm("name", Empty::absent);
    defaults.tel = sender.trimmedTextForm("tel", Empty::absent);
    defaults.fax = sender.trimmedTextForm("fax", Empty::absent);
    defaults.subjectMax = limitOf(limits, "subject_max", 60);
    defaults.bodyMax = limitOf(limits, "body_max", 400);
    co_return defaults;
}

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
    if (dot > 0) {
        trimmed.truncate(dot);
    }
    return trimmed + QStringLiteral(".pdf");
}

QString FaxCoverSheetApi::createRefusal(const QByteArray &body)
{
    // The "errors" of any refused answer count; an empty one leaves the word to "message", a first
    // field without messages to the fixed sentence.
    static const HubRequest::RefusalTexts texts{{},
                                                defaultCreateFailure,
                                                true,
                                                HubRequest::RefusalTexts::Then::message,
                                                HubRequest::RefusalTexts::Then::statusText,
                                                false};
    // No sentence depends on the status.
    return HubRequest::refusalSentence(0, body, texts);
}

QCoro::Task<QByteArray> FaxCoverSheetApi::create(FaxCoverSheetFields fields, std::optional<QByteArray> documentPdf,
                                                 QString documentName, HubRequest::TransferProgress onProgress)
{
    HttpRequest request = faxTransfer(QStringLiteral("/api/fax/cover-sheet"), !documentPdf, std::move(onProgress));
    if (!documentPdf) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto &[key, value] : fields) {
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
    co_return answer.body;
}
