#include "auth/hub_account.h"

#include "auth/account_deletion_exception.h"
#include "base/text_forms.h"
#include "hub/hub_client.h"

#include "base/clock.h"
#include "base/iso_date_time.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/http_client.h"

#include <QMimeDatabase>

#include <algorithm>
#include <memory>

namespace {

// A hub answer of the wrong shape (a member of another kind).
[[noreturn]] void malformed(const QString &what) { throw json::FormatError(QStringLiteral("hub answer: ") + what); }

// A request with the JSON header set and, when given, the body.
HttpRequest jsonRequest(const HubClient &hub, const QByteArray &method, const QString &path,
                        const nlohmann::ordered_json *body = nullptr)
{
    HttpRequest request = hub.request(method, hub.url(path));
    if (body) {
        HubRequest::setJsonBody(request, *body);
    }
    return request;
}

// The members of a hub answer; a member of another kind fails the operation.
json::Fields fieldsOf(const nlohmann::ordered_json &object)
{
    return json::Fields(object, [](const char *key, json::Kind expected) {
        malformed(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), json::kindName(expected)));
    });
}

std::optional<QDateTime> optionalDateTime(const json::Fields &fields, const char *key)
{
    const auto text = fields.text(key);
    return text ? isoDateTime::parse(*text) : std::nullopt;
}

} // namespace

HubAccount::HubAccount(HubClient &hub, AuthSession &session) : m_hub(hub), m_session(session) {}

HubAccount::~HubAccount() = default;

// Whether the sign-in the operation started under still holds; a write of its answer would
// otherwise land in another user's (or no user's) state.
bool HubAccount::stillSameSignIn(quint64 generation, const char *operation) const
{
    if (m_session.signInGeneration() == generation) {
        return true;
    }
    logLine(QStringLiteral("AuthService.") + QLatin1String(operation)
            + QStringLiteral(": ログイン状態が変わったため応答を反映しない"));
    return false;
}

// Puts back the state held before a sign-in whose storing failed, in memory and in the stores
// (best effort: the stores may be failing still).
QCoro::Task<> HubAccount::rollBackSignIn(AuthState before)
{
    const bool hadToken = before.token.has_value();
    m_session.clearState();
    m_session.setState(std::move(before));
    try {
        if (!hadToken) {
            co_await m_session.removeStored();
        }
        co_await m_session.persist();
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("AuthService.verifyOtp: 取り消したログイン情報を保存できなかった"),
                                    std::current_exception());
    }
}

// ---- the sign-out's notification ----------------------------------------------------------------

namespace {

QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

HubAccount::TokenSource orNoToken(const HubAccount::TokenSource &source)
{
    return source ? source : HubAccount::TokenSource(noToken);
}

class TimeoutException : public AppException {
public:
    TimeoutException() : AppException(QStringLiteral("TimeoutException")) {}
};

QString failureKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutException &) {
        return QStringLiteral("TimeoutException");
    } catch (const NetworkError &) {
        return QStringLiteral("NetworkError");
    } catch (const AppException &) {
        return QStringLiteral("AppException");
    } catch (const std::exception &) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("UnknownError");
    }
}

QCoro::Task<> runSource(HubAccount::TokenSource source, std::shared_ptr<OneShot<std::optional<QString>>> slot)
{
    try {
        auto pending = source();
        const std::optional<QString> token = co_await std::move(pending);
        slot->set(token);
    } catch (...) {
        slot->fail(std::current_exception());
    }
}

// The token of the source within the time limit; an empty text counts as none. Never throws.
QCoro::Task<std::optional<QString>> tokenWithin(HubAccount::TokenSource source)
{
    auto slot = std::make_shared<OneShot<std::optional<QString>>>();
    auto timer = std::make_unique<AppTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &AppTimer::timeout, timer.get(),
                     [slot] { slot->fail(std::make_exception_ptr(TimeoutException())); });
    timer->start(HubAccount::logoutTokenTimeoutMs);
    fireAndForget(TASK_LABEL(runSource), runSource(std::move(source), slot));
    std::optional<QString> token;
    try {
        token = co_await *slot;
    } catch (...) {
        logLine(QStringLiteral("logout: push トークンを取得できなかった ") + failureKind(std::current_exception()));
        token.reset();
    }
    timer->stop();
    if (token && token->isEmpty()) {
        token.reset();
    }
    co_return token;
}

} // namespace

QCoro::Task<> HubAccount::notifyHubLogout()
{
    if (!m_session.isAuthenticated()) {
        logLine(QStringLiteral("logout: 未ログインのため hub へは通知しない"));
        co_return;
    }
    try {
        const std::optional<QString> deviceToken = co_await tokenWithin(orNoToken(m_deviceToken));
        const std::optional<QString> voipToken = co_await tokenWithin(orNoToken(m_voipToken));
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        if (deviceToken) {
            body["device_token"] = json::toJson(*deviceToken);
        }
        if (voipToken) {
            body["voip_token"] = json::toJson(*voipToken);
        }
        // The hub stops registering the user's accounts upstream before it forgets the sign-in;
        // both requests share the sign-out's one time limit.
        const qint64 started = Clock::monotonicMs();
        co_await m_session.signingOut.emitted(pushDisableTimeoutMs);
        const qint64 spent = Clock::monotonicMs() - started;
        HttpRequest request = jsonRequest(m_hub, "POST", QStringLiteral("/api/logout"), &body);
        request.timeoutMs = logoutRequestTimeoutMs - static_cast<int>(std::min<qint64>(spent, pushDisableTimeoutMs));
        const HttpResponse answer = co_await m_hub.send(std::move(request));
        // The answer's body is not the client's to keep: only its size goes into the log.
        logLine(QStringLiteral("logout: hub へ通知した status=") + QString::number(answer.status)
                + QStringLiteral(" deviceToken=") + boolText(deviceToken.has_value()) + QStringLiteral(" voipToken=")
                + boolText(voipToken.has_value()) + QStringLiteral(" bodyLength=")
                + QString::number(answer.body.size()));
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("logout: hub への通知に失敗（端末内のログアウトは続ける）"),
                                    std::current_exception());
    }
}

namespace {

// The hub's refusal of the deletion: its own sentence (with the reason code) when it gave one,
// else the mapped hub error. Thrown here, so the refusal keeps its type.
[[noreturn]] void throwDeletionError(const HttpResponse &answer)
{
    const auto doc = json::parseOrdered(answer.body);
    if (doc && doc->is_object()) {
        const auto *message = json::member(*doc, "message");
        const QString text = message && !message->is_null() ? json::textForm(*message) : QString();
        if (!text.isEmpty()) {
            const auto *code = json::member(*doc, "code");
            std::optional<QString> codeText;
            if (code && !code->is_null()) {
                codeText = json::textForm(*code);
            }
            throw AccountDeletionException(text, codeText);
        }
        if (message && !message->is_null()) {
            // An empty sentence tells the user nothing: the status's own text stands in.
            throw ApiException(answer.status, HubRequest::statusMessage(answer.status));
        }
    }
    throw HubRequest::refusal(answer);
}

} // namespace

// ---- sign-in ------------------------------------------------------------------------------------

QCoro::Task<bool> HubAccount::userExists(QString email)
{
    const QString query = email.trimmed().toLower();
    HubRequest::Query items;
    if (!query.isEmpty()) {
        items.append({QStringLiteral("email"), query});
    }
    const auto body =
        co_await m_hub.fetchObject(m_hub.request("GET", m_hub.url(QStringLiteral("/api/users/exists"), items),
                                                 HubRequest::Headers::acceptWithoutToken),
                                   QStringLiteral("AuthService.userExists"));
    const auto *exists = json::member(body, "exists");
    co_return exists && exists->is_boolean() && exists->get<bool>();
}

QCoro::Task<> HubAccount::sendOtp(QString identifier)
{
    nlohmann::ordered_json body = {{"identifier", json::toJson(identifier)}};
    HttpRequest request =
        m_hub.request("POST", m_hub.url(QStringLiteral("/api/auth/send-otp")), HubRequest::Headers::jsonWithoutToken);
    HubRequest::setJsonBody(request, body);
    const HttpResponse answer = co_await m_hub.send(std::move(request));
    if (!HubRequest::isSuccess(answer.status)) {
        logLine(QStringLiteral("AuthService.sendOtp: POST /api/auth/send-otp 失敗 status=")
                + QString::number(answer.status));
        throw HubRequest::refusal(answer);
    }
}

bool HubAccount::refusesOtp(int status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

QCoro::Task<bool> HubAccount::verifyOtp(QString identifier, QString otp)
{
    const quint64 generation = m_session.signInGeneration();
    nlohmann::ordered_json body = {{"identifier", json::toJson(identifier)}, {"otp", json::toJson(otp)}};
    HttpRequest request =
        m_hub.request("POST", m_hub.url(QStringLiteral("/api/auth/verify-otp")), HubRequest::Headers::jsonWithoutToken);
    HubRequest::setJsonBody(request, body);
    const HttpResponse answer = co_await m_hub.send(std::move(request));
    if (!HubRequest::isSuccess(answer.status)) {
        logLine(QStringLiteral("AuthService.verifyOtp: POST /api/auth/verify-otp 失敗 status=")
                + QString::number(answer.status));
        // A refusal of the code (401 from this hub, 400 or 422 from a hub that validates the
        // code as a form field, 403 or 404 for one that has forgotten it) is the user's to mend.
        // Any other (too many tries, a time-out, the hub out of order) is not: it is passed on
        // with the hub's own sentence.
        if (refusesOtp(answer.status)) {
            co_return false;
        }
        throw HubRequest::refusal(answer);
    }

    const auto object = HubRequest::answerObject(answer, QStringLiteral("AuthService.verifyOtp"));
    AuthState next = m_session.state();
    const json::Fields fields = fieldsOf(object);
    const std::optional<QString> token = fields.text("token");
    next.token = token;
    const auto *user = json::member(object, "user");
    if (user && !user->is_null()) {
        if (!user->is_object()) {
            malformed(QStringLiteral("\"user\" is not an object"));
        }
        const json::Fields userFields = fieldsOf(*user);
        next.userId = userFields.integer("id");
        next.userName = userFields.text("name");
        next.userEmail = userFields.text("email");
    }
    // Without a token there is no sign-in: keeping another person's id, name and e-mail (or
    // purging for them) would only leave a half sign-in behind.
    if (!token || token->isEmpty()) {
        logLine(QStringLiteral("AuthService.verifyOtp: 応答に token がないためログインしない"));
        co_return false;
    }
    if (!stillSameSignIn(generation, "verifyOtp")) {
        co_return false;
    }
    const AuthState before = m_session.state();
    m_session.setState(std::move(next));
    std::exception_ptr failure;
    try {
        co_await m_session.persist();
        co_await m_session.signedIn.emitted(m_session.userId());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The screen reports a failed sign-in, so none may stand: without the owner check the
        // previous user's synchronised accounts would be mixed with this user's.
        DebugLogger::instance().log(
            QStringLiteral("AuthService.verifyOtp: ログイン情報の保存または同期データの確認に失敗したため取り消す"),
            failure);
        co_await rollBackSignIn(before);
        std::rethrow_exception(failure);
    }
    m_session.authRevision().raise();
    co_return true;
}

// ---- profile ------------------------------------------------------------------------------------

QCoro::Task<> HubAccount::refreshMe(QObject *owner)
{
    if (!m_session.isAuthenticated()) {
        co_return;
    }
    const quint64 generation = m_session.signInGeneration();
    try {
        HttpRequest request = jsonRequest(m_hub, "GET", QStringLiteral("/api/user"));
        request.owner = owner;
        request.shareable = true;
        const HttpResponse answer = co_await m_hub.send(std::move(request));
        if (!HubRequest::isSuccess(answer.status)) {
            logLine(QStringLiteral("AuthService.refreshMe: GET /api/user 失敗 status=")
                    + QString::number(answer.status));
            co_return;
        }
        const auto doc = json::parseOrdered(answer.body);
        if (!doc || !doc->is_object()) {
            logLine(QStringLiteral("AuthService.refreshMe: 応答が不正（Map でない）のため破棄"));
            co_return;
        }
        // The answer must be the user's record: without "name" or "email" it would erase the
        // held e-mail and deletion date as if the hub had said so. A null says "none".
        for (const char *key : {"name", "email"}) {
            if (!doc->contains(key)) {
                malformed(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            }
        }
        const json::Fields fields = fieldsOf(*doc);
        const auto email = fields.text("email");
        const auto name = fields.text("name");
        const auto deletion = optionalDateTime(fields, "scheduled_deletion_at");
        if (!stillSameSignIn(generation, "refreshMe")) {
            co_return;
        }
        AuthState next = m_session.state();
        next.userEmail = email;
        if (name) {
            next.userName = name;
        }
        next.scheduledDeletionAt = deletion;
        m_session.setState(std::move(next));
        co_await m_session.persist();
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("AuthService.refreshMe: 通信失敗（保持済み値にフォールバック）"),
                                    std::current_exception());
    }
}

QCoro::Task<FernioMembership> HubAccount::fetchMembership(QObject *owner)
{
    const quint64 generation = m_session.signInGeneration();
    HttpRequest request = jsonRequest(m_hub, "GET", QStringLiteral("/api/me/organization"));
    request.owner = owner;
    request.shareable = true;
    const auto object = co_await m_hub.fetchObject(std::move(request), QStringLiteral("AuthService.fetchMembership"));
    FernioMembership membership = FernioMembership::fromJson(object);
    // The held name follows the organisation's record of it.
    const auto &name = membership.userName;
    if (name && !name->isEmpty() && name != m_session.userName() && stillSameSignIn(generation, "fetchMembership")) {
        AuthState next = m_session.state();
        next.userName = name;
        m_session.setState(std::move(next));
        co_await m_session.persist();
        m_session.authRevision().raise();
    }
    co_return membership;
}

QCoro::Task<> HubAccount::updateName(QString name)
{
    const quint64 generation = m_session.signInGeneration();
    const QString trimmed = name.trimmed();
    nlohmann::ordered_json body = {{"name", json::toJson(trimmed)}};
    co_await m_hub.call(jsonRequest(m_hub, "POST", QStringLiteral("/api/profile/name"), &body));
    if (!stillSameSignIn(generation, "updateName")) {
        co_return;
    }
    AuthState next = m_session.state();
    next.userName = trimmed;
    m_session.setState(std::move(next));
    co_await m_session.persist();
}

QCoro::Task<std::optional<QString>> HubAccount::uploadAvatar(QByteArray bytes, QString fileName,
                                                             std::function<void(const HttpProgress &)> onProgress)
{
    MultipartBody multipart;
    const QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(fileName, bytes).name().toLatin1();
    // The part's file name is reduced to its base name and escaped by MultipartBody.
    multipart.addFile(QStringLiteral("avatar"), fileName, type, bytes);
    HttpRequest request =
        m_hub.request("POST", m_hub.url(QStringLiteral("/api/profile/avatar")), HubRequest::Headers::accept);
    HubRequest::makeTransfer(request, std::move(onProgress));
    HubRequest::setMultipartBody(request, multipart);
    const HttpResponse answer = co_await m_hub.send(std::move(request));
    HubRequest::ensure(answer);
    const auto doc = json::parseOrdered(answer.body);
    if (!doc) {
        DebugLogger::instance().log(
            QStringLiteral("AuthService.uploadAvatar: 応答の avatar_url 解析に失敗（null を返す）"),
            QStringLiteral("the body is not JSON"));
        co_return std::nullopt;
    }
    const auto *url = json::member(*doc, "avatar_url");
    if (!url || !url->is_string()) {
        co_return std::nullopt;
    }
    co_return json::asString(*url);
}

std::optional<QString> HubAccount::myAvatarUrl() const
{
    const auto id = m_session.userId();
    if (!id) {
        return std::nullopt;
    }
    return m_hub.baseUrl() + QStringLiteral("/api/profile/avatar/") + QString::number(*id);
}

// ---- account deletion ---------------------------------------------------------------------------

QCoro::Task<std::optional<QDateTime>> HubAccount::scheduleDeletion()
{
    const quint64 generation = m_session.signInGeneration();
    const HttpResponse answer = co_await m_hub.send(jsonRequest(m_hub, "DELETE", QStringLiteral("/api/me")));
    if (!HubRequest::isSuccess(answer.status)) {
        throwDeletionError(answer);
    }
    std::optional<QDateTime> at;
    const auto doc = json::parseOrdered(answer.body);
    if (!doc) {
        DebugLogger::instance().log(
            QStringLiteral("AuthService.scheduleDeletion: 応答の scheduled_deletion_at 解析に失敗"),
            QStringLiteral("the body is not JSON"));
    } else if (doc->is_object()) {
        const auto *value = json::member(*doc, "scheduled_deletion_at");
        if (value && value->is_string()) {
            at = isoDateTime::parse(*json::asString(*value));
        } else if (value && !value->is_null()) {
            DebugLogger::instance().log(
                QStringLiteral("AuthService.scheduleDeletion: 応答の scheduled_deletion_at 解析に失敗"),
                QStringLiteral("scheduled_deletion_at is not text"));
        }
    }
    if (stillSameSignIn(generation, "scheduleDeletion")) {
        AuthState next = m_session.state();
        next.scheduledDeletionAt = at;
        m_session.setState(std::move(next));
        co_await m_session.persist();
    }
    co_return at;
}

QCoro::Task<> HubAccount::cancelDeletion()
{
    const quint64 generation = m_session.signInGeneration();
    co_await m_hub.call(jsonRequest(m_hub, "POST", QStringLiteral("/api/me/cancel-deletion")));
    if (!stillSameSignIn(generation, "cancelDeletion")) {
        co_return;
    }
    AuthState next = m_session.state();
    next.scheduledDeletionAt.reset();
    m_session.setState(std::move(next));
    co_await m_session.persist();
}

// ---- sign-out -----------------------------------------------------------------------------------

QCoro::Task<> HubAccount::logoutSteps()
{
    co_await notifyHubLogout();
    m_session.clearState();
    try {
        co_await m_session.removeStored();
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("logout: 保存済みのログイン情報を削除できなかった"),
                                    std::current_exception());
    }
    try {
        co_await m_session.signedOut.emitted();
    } catch (...) {
        // Listeners must still learn of the sign-out, or the signed-in screens would stay.
        DebugLogger::instance().log(QStringLiteral("logout: 同期データの削除に失敗（ログアウトは続ける）"),
                                    std::current_exception());
    }
    m_session.authRevision().raise();
}

QCoro::Task<> HubAccount::logout()
{
    if (const auto running = m_runningLogout) {
        // One sign-out at a time: a second one would notify the hub again and purge twice.
        logLine(QStringLiteral("logout: ログアウト処理中のため、その完了を待つ"));
        co_await *running;
        co_return;
    }
    const auto done = std::make_shared<OneShotEvent>();
    m_runningLogout = done;
    std::exception_ptr failure;
    try {
        co_await logoutSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    m_runningLogout.reset();
    done->fire();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void HubAccount::setPushTokenSources(TokenSource device, TokenSource voip)
{
    m_deviceToken = std::move(device);
    m_voipToken = std::move(voip);
}
