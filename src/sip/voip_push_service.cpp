/*
 * Registers the user's own SIP accounts with the hub for push and keeps a copy of the organisation
 * account's connection in the secure store. init and onAppResumed both lead through
 * ensureUpstreamGatewaysFromStore and ensureUpstreamGateways to registerUpstream, which posts one
 * account at a time. The methods share one process-wide PushState with the account providers, the
 * time of the last run and its failures. A sign-out can happen at any co_await, so work tied to a
 * user notes the sign-in generation first and compares it later.
 */
#include "sip/voip_push_service.h"

#include "auth/auth_service.h"
#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"
#include "platform/platform_info.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"

#include <QCoreApplication>

namespace {

// The providers are empty until init or a test sets them. An empty lastUpstreamRunMs means that no
// run has started yet, and packageName holds only a name that was really found.
struct PushState {
    VoipPushService::AccountsProvider accounts;
    VoipPushService::ActiveProvider active;
    std::optional<qint64> lastUpstreamRunMs;
    std::optional<QString> packageName;
    QList<VoipPushService::UpstreamFailure> failures;
};

// Built at first use, so it does not depend on the order in which static objects of other files
// are set up.
PushState &state()
{
    static PushState s;
    return s;
}

DebugLogger &logger() { return DebugLogger::instance(); }
constexpr LogLine voipLog{u"[VoipPush] "};

// Shared on purpose: sendEnable starts its own messages with it, and hubWrittenMessage knows them
// by it. A different wording in one place would pass a bare status off as the hub's words.
const QString failurePrefix = QStringLiteral("push 登録に失敗しました");

// An empty name or an exception is not cached, so the next call tries again.
std::optional<QString> bundleId()
{
    PushState &s = state();
    if (s.packageName) {
        return s.packageName;
    }
    try {
        const QString name = QCoreApplication::applicationName();
        if (name.isEmpty()) {
            return std::nullopt;
        }
        s.packageName = name;
        return name;
    } catch (...) {
        logger().log(QStringLiteral("VoipPushService._bundleId: bundleId 取得に失敗（null を返す）"),
                     std::current_exception());
        return std::nullopt;
    }
}

// Version "1.2.0" with build "45" gives "1.2.0+45"; without a build number the version stands
// alone.
std::optional<QString> appVersion()
{
    try {
        const PackageInfo info = PlatformInfo::packageInfo();
        if (info.buildNumber.isEmpty()) {
            return info.version;
        }
        return info.version + QLatin1Char('+') + info.buildNumber;
    } catch (...) {
        logger().log(QStringLiteral("VoipPushService._appVersion: 取得に失敗（null を返す）"),
                     std::current_exception());
        return std::nullopt;
    }
}

// A failure only means that the optional field is left out of the body, so it is not logged.
std::optional<QString> osVersion()
{
    try {
        const QString version = PlatformInfo::osVersion();
        const QString name = PlatformInfo::osName();
        return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
    } catch (...) {
        return std::nullopt;
    }
}

// Every text other than TLS and TCP, an empty one included, counts as UDP.
QString transportTypeId(const QString &transport)
{
    const QString upper = transport.toUpper();
    if (upper == QLatin1String("TLS")) {
        return QStringLiteral("transport-tls");
    }
    if (upper == QLatin1String("TCP")) {
        return QStringLiteral("transport-tcp");
    }
    return QStringLiteral("transport-udp");
}

// Leaves the key out altogether for a missing or empty value, so the hub never gets null or "" for
// these fields.
void putOptional(nlohmann::ordered_json &body, const char *key, const std::optional<QString> &value)
{
    if (value && !value->isEmpty()) {
        body[key] = json::toJson(*value);
    }
}

// The result carries the account's password, so it must not be written to a log; registerUpstream
// logs the label only.
nlohmann::ordered_json upstreamBody(const SipAccount &account)
{
    const QString key = UpstreamAuthPrefs::accountKey(account);
    const bool digest = UpstreamAuthPrefs::useDigest(key);
    // Without digest the body has neither realm nor auth_mode. With digest an empty realm is still
    // left out, by putOptional.
    const std::optional<QString> realm = digest ? std::optional<QString>(UpstreamAuthPrefs::realm(key)) : std::nullopt;

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // The domain falls back to the server host, so both fields are equal for an account without a
    // domain of its own.
    body["sip_domain"] = json::toJson(upstreamSipDomain(account));
    body["ipaddr"] = json::toJson(account.serverHost());
    body["username"] = json::toJson(account.authUsername());
    body["password"] = json::toJson(account.password());
    body["port"] = account.serverPortEffective();
    body["transport_type_id"] = json::toJson(transportTypeId(account.transport()));
    putOptional(body, "bundle_id", bundleId());
    const auto version = appVersion();
    // Cut to 32 characters here and to 64 for the system version below, so an unusually long text
    // cannot make these fields grow.
    putOptional(body, "app_version", version ? std::optional<QString>(version->left(32)) : std::nullopt);
    const auto os = osVersion();
    putOptional(body, "os_version", os ? std::optional<QString>(os->left(64)) : std::nullopt);
    if (digest) {
        body["auth_mode"] = "digest";
    }
    putOptional(body, "realm", realm);

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["dtmf_mode"] = json::toJson(valueName(account.dtmfMode()));
    nlohmann::ordered_json codecs = nlohmann::ordered_json::array();
    for (const QString &codec : account.codecs()) {
        codecs.push_back(json::toJson(codec));
    }
    settings["codecs"] = codecs;
    settings["keep_alive_method"] = json::toJson(valueName(account.keepAliveMethod()));
    settings["keep_alive_interval"] = account.keepAliveInterval();
    settings["media_encryption"] = json::toJson(valueName(account.mediaEncryption()));
    body["sip_settings"] = settings;
    return body;
}

// Carries the common timeout; disableAtHub builds its own request because its caller sets the
// limit.
HttpRequest hubRequest(const QByteArray &method, const QString &path)
{
    return HubRequest::request(method, HubRequest::url(path), HubRequest::Headers::json,
                               VoipPushService::requestTimeoutMs);
}

// POST /api/push/enable with the registration body; throws on a failed answer.
QCoro::Task<> sendEnable(nlohmann::ordered_json body)
{
    HttpRequest request = hubRequest("POST", QStringLiteral("/api/push/enable"));
    HubRequest::setJsonBody(request, body);
    const HttpResponse answer = co_await HubRequest::send(std::move(request));
    // Only 200 is a success; 204, for example, throws as well.
    if (answer.status != 200) {
        QString message = failurePrefix + QStringLiteral(" (") + QString::number(answer.status) + QStringLiteral(")");
        // The hub's own "message" replaces the prepared text when the body is a JSON object that
        // has one. Otherwise a 503 keeps the failure prefix followed by " (503)".
        if (const auto object = json::parseOrdered(answer.body); object && object->is_object()) {
            message = json::Fields(*object).textForm("message", message);
        }
        throw ApiException(answer.status, message);
    }
    // The hub has accepted the account by now, so an unreadable body is logged and the
    // registration still counts.
    if (const auto object = json::parseOrdered(answer.body); !object || !object->is_object()) {
        logger().log(
            QStringLiteral("VoipPushService.sendEnable: enable レスポンスの JSON 解析に失敗（ext 未取得で続行）"),
            QStringLiteral("FormatException: JSON オブジェクトではありません"));
    }
}

// The message of a failure that the hub wrote itself; none for bare status failures and for
// failures without an answer.
std::optional<QString> hubWrittenMessage(const std::exception_ptr &error)
{
    const QString text = errorText(error);
    // "Exception: X" gives "X". The prepared text of sendEnable begins with failurePrefix after
    // this prefix and gives none, as does an error text of another form.
    const QString prefix = QStringLiteral("Exception: ");
    if (!text.startsWith(prefix)) {
        return std::nullopt;
    }
    const QString rest = text.mid(prefix.size()).trimmed();
    if (rest.isEmpty() || rest.startsWith(failurePrefix)) {
        return std::nullopt;
    }
    return rest;
}

// Catches everything, so one failing account does not end the caller's loop. The account is taken
// by value because the coroutine still needs it after its suspension.
QCoro::Task<VoipPushService::EnableResult> registerUpstream(SipAccount account)
{
    try {
        co_await sendEnable(upstreamBody(account));
    } catch (...) {
        const auto error = std::current_exception();
        logger().log(QStringLiteral("VoipPushService.ensureUpstreamGateways: ") + account.label()
                         + QStringLiteral(" の代理登録に失敗 (POST /api/push/enable)"),
                     error);
        co_return VoipPushService::EnableResult{hubWrittenMessage(error), false};
    }
    co_return VoipPushService::EnableResult{std::nullopt, true};
}

QCoro::Task<std::optional<SipAccount>> resolveOrgAccount()
{
    // Copied out of the shared state so that the function stays alive during the co_await, even if
    // the providers are replaced meanwhile.
    const auto provider = state().accounts;
    if (!provider) {
        co_return std::nullopt;
    }
    try {
        const QList<SipAccount> all = co_await provider();
        // A failed load ends in the same empty answer as a list without such an account; only the
        // log tells them apart.
        co_return selectHubOrgAccount(all);
    } catch (...) {
        logger().log(
            QStringLiteral(
                "VoipPushService._resolveOrgAccount: SIPアカウント一覧の取得に失敗（Fernio SIPアカウント解決を断念）"),
            std::current_exception());
    }
    co_return std::nullopt;
}

// Whether the sign-in that a step started under still holds.
bool sameSignIn(quint64 generation)
{
    // Both halves are needed: after another user's sign-in isAuthenticated() is true again, and
    // only the generation shows the change.
    return AuthService::signInGeneration() == generation && AuthService::isAuthenticated();
}

// The extension belongs to the sign-in the resume started under: after a sign-out (whose purge
// removes the stored copy) or another user's sign-in it is not written back.
QCoro::Task<> persistExtForPush(SipAccount account, quint64 generation)
{
    // Returns without touching the store, so an earlier copy stays as it is.
    if (account.password().isEmpty()) {
        voipLog(QStringLiteral("persistExtForPush: skip (password empty for ") + account.label() + QStringLiteral(")"));
        co_return;
    }
    const SipConnectionParams c = deriveConnection(account);
    if (c.username.isEmpty() || c.domain.isEmpty()) {
        voipLog(QStringLiteral("persistExtForPush: skip (username/domain empty)"));
        co_return;
    }
    nlohmann::ordered_json ext = nlohmann::ordered_json::object();
    ext["username"] = json::toJson(c.username);
    ext["domain"] = json::toJson(c.domain);
    ext["port"] = c.port;
    ext["transport"] = json::toJson(valueName(c.transport));
    ext["password"] = json::toJson(account.password());
    // Checked directly before the write, with no suspension in between that could let a sign-out
    // slip in.
    if (!sameSignIn(generation)) {
        voipLog(QStringLiteral("persistExtForPush: skip (ログイン状態が変わった)"));
        co_return;
    }
    try {
        co_await SecureStore::instance().write(VoipPushService::extensionKey, QString::fromUtf8(json::dump(ext)));
        if (!sameSignIn(generation)) {
            // The sign-out came while the write was out: its removal may have gone first.
            co_await SecureStore::instance().remove(VoipPushService::extensionKey);
        }
    } catch (...) {
        // The copy is secondary, so a failed write is logged and the resume goes on.
        logger().log(QStringLiteral("VoipPushService._persistExtForPush: EXT 永続化に失敗"), std::current_exception());
    }
}

} // namespace

// Also part of UpstreamAuthPrefs::accountKey, so another fallback here would cut accounts off from
// their saved settings.
QString upstreamSipDomain(const SipAccount &account)
{
    return account.sipDomain().isEmpty() ? account.serverHost() : account.sipDomain();
}

// ---- UpstreamAuthPrefs --------------------------------------------------------------------

QString UpstreamAuthPrefs::accountKey(const SipAccount &account)
{
    // User "100" at domain "host" gives "100@host". The preferences are stored under this text, so
    // a new user name or domain starts with default settings.
    return account.authUsername() + QLatin1Char('@') + upstreamSipDomain(account);
}

// A missing value and a failed read both mean no digest.
bool UpstreamAuthPrefs::useDigest(const QString &key)
{
    try {
        return Preferences::instance().getBool(QStringLiteral("upstream_use_digest:") + key).value_or(false);
    } catch (...) {
        return false;
    }
}

QString UpstreamAuthPrefs::realm(const QString &key)
{
    try {
        return Preferences::instance().getString(QStringLiteral("upstream_realm:") + key).value_or(QString());
    } catch (...) {
        return QString();
    }
}

// Read from a key of its own, which save() does not write, so saving the user's choice leaves this
// value unchanged.
bool UpstreamAuthPrefs::activeDigest(const QString &key)
{
    try {
        return Preferences::instance().getBool(QStringLiteral("upstream_active_digest:") + key).value_or(false);
    } catch (...) {
        return false;
    }
}

// Each write has its own try block, so a failure of the first does not stop the second. The realm
// is trimmed here, and readers get it without outer spaces.
void UpstreamAuthPrefs::save(const QString &key, bool useDigest, const QString &realm)
{
    try {
        Preferences::instance().setBool(QStringLiteral("upstream_use_digest:") + key, useDigest);
    } catch (...) {}
    try {
        Preferences::instance().setString(QStringLiteral("upstream_realm:") + key, realm.trimmed());
    } catch (...) {}
}

// ---- VoipPushService ----------------------------------------------------------------------

QCoro::Task<> VoipPushService::init()
{
    // The providers must be set before the call below, which returns 0 without them.
    state().accounts = [] { return AccountRepository::loadAll(); };
    state().active = [] { return AccountRepository::loadActive(); };
    co_await ensureUpstreamGatewaysFromStore();
}

// Refreshes the stored copy and the registrations first and then compares the local push switch
// with the hub. Only a clear "disabled" from the hub changes that switch.
QCoro::Task<> VoipPushService::onAppResumed()
{
    if (!AuthService::isAuthenticated()) {
        co_return;
    }
    // Taken before the first co_await, so that persistExtForPush notices a sign-out that happens
    // while the accounts are loading.
    const quint64 generation = AuthService::signInGeneration();
    const std::optional<SipAccount> org = co_await resolveOrgAccount();
    voipLog(QStringLiteral("onAppResumed: org=") + (org ? org->label() : QStringLiteral("null")));
    if (org) {
        co_await persistExtForPush(*org, generation);
        voipLog(QStringLiteral("ensureOrgTokenRegistered: skip (token null/empty)"));
    }
    co_await ensureUpstreamGatewaysFromStore();
    const std::optional<bool> enabled = co_await fetchStatusFromHub();
    // True only for an actual false. An empty value means that the hub gave no usable answer, and
    // the local state then stays.
    if (enabled == false) {
        try {
            Preferences::instance().setBool(enabledKey, false);
            Preferences::instance().remove(tokenKey);
        } catch (...) {
            logger().log(QStringLiteral("VoipPushService.onAppResumed: push 状態を保存できない"),
                         std::current_exception());
        }
        // With an organisation account the copy stays in the store even though push is off;
        // without one it has no owner left.
        if (!org) {
            co_await clearStoredExtension();
        }
        co_return;
    }
    // The provider is empty when init has not run, and calling it then would throw.
    if (isEnabled() && state().active) {
        std::optional<SipAccount> active;
        try {
            active = co_await state().active();
        } catch (...) {
            logger().log(QStringLiteral("VoipPushService.onAppResumed: アクティブ SIP アカウントを読めない"),
                         std::current_exception());
        }
        if (active) {
            co_await enable(*active);
        }
    }
}

std::optional<QString> VoipPushService::getToken() { return std::nullopt; }

QCoro::Task<VoipPushService::EnableResult> VoipPushService::enable(SipAccount)
{
    // Push needs a signed-in user and a push token; this platform has no token, so nothing is
    // sent.
    co_return EnableResult{std::nullopt, false};
}

// The local switch only; a missing value or a failed read counts as off. onAppResumed clears it
// when the hub says so.
bool VoipPushService::isEnabled()
{
    try {
        return Preferences::instance().getBool(enabledKey).value_or(false);
    } catch (...) {
        return false;
    }
}

// Three answers: true or false from the hub, or none when nobody is signed in, the request fails
// or the body is unusable. Callers must not read none as false.
QCoro::Task<std::optional<bool>> VoipPushService::fetchStatusFromHub()
{
    if (!AuthService::isAuthenticated()) {
        co_return std::nullopt;
    }
    HttpResponse answer;
    try {
        answer = co_await HubRequest::send(hubRequest("GET", QStringLiteral("/api/push/status")));
    } catch (...) {
        logger().log(QStringLiteral("VoipPushService.fetchStatusFromHub: GET /api/push/status 通信失敗（判断不能）"),
                     std::current_exception());
        co_return std::nullopt;
    }
    if (answer.status != 200) {
        logger().log(QStringLiteral("VoipPushService.fetchStatusFromHub: GET /api/push/status 非200 status=")
                     + QString::number(answer.status) + QStringLiteral("（判断不能・ローカル状態を維持）"));
        co_return std::nullopt;
    }
    const auto parsed = json::parseOrdered(answer.body);
    if (!parsed) {
        logger().log(QStringLiteral("VoipPushService.fetchStatusFromHub: GET /api/push/status 通信失敗（判断不能）"),
                     QStringLiteral("FormatException: JSON として読めません"));
        co_return std::nullopt;
    }
    if (!parsed->is_object()) {
        co_return std::nullopt;
    }
    co_return json::Fields::tolerant(*parsed).boolean("enabled");
}

// Every failure gives an empty map, so a caller cannot tell it from a hub without registrations.
// That suits a display, which then simply shows no state.
QCoro::Task<QMap<QString, QString>> VoipPushService::fetchUpstreamStates()
{
    QMap<QString, QString> states;
    if (!AuthService::isAuthenticated()) {
        co_return states;
    }
    HttpResponse answer;
    try {
        answer = co_await HubRequest::send(hubRequest("GET", QStringLiteral("/api/push/status")));
    } catch (...) {
        logger().log(QStringLiteral("VoipPushService.fetchUpstreamStates: GET /api/push/status 通信失敗（表示しない）"),
                     std::current_exception());
        co_return states;
    }
    if (answer.status != 200) {
        logger().log(QStringLiteral("VoipPushService.fetchUpstreamStates: GET /api/push/status 非200 status=")
                     + QString::number(answer.status) + QStringLiteral("（判断不能・表示しない）"));
        co_return states;
    }
    const auto object = json::parseOrdered(answer.body);
    if (!object || !object->is_object()) {
        co_return states;
    }
    const auto *upstreams = json::Fields::tolerant(*object).arrayMember("upstreams");
    if (!upstreams) {
        co_return states;
    }
    for (const auto &element : *upstreams) {
        if (!element.is_object()) {
            continue;
        }
        const json::Fields o(element);
        const QString username = o.textForm("username", QString());
        const QString domain = o.textForm("sip_domain", QString());
        const QString upstreamState = o.textForm("state", QString());
        // An entry needs a user name and a state, but the domain may be empty: user "100" is then
        // stored under "100|". A later entry with the same key replaces the earlier one.
        if (!username.isEmpty() && !upstreamState.isEmpty()) {
            states.insert(upstreamStateKey(username, domain), upstreamState);
        }
    }
    logger().log(QStringLiteral("VoipPushService.fetchUpstreamStates: ") + QString::number(states.size())
                 + QStringLiteral(" 件の登録状態を取得した"));
    co_return states;
}

// A lookup in the map of fetchUpstreamStates must build its key here.
// UpstreamAuthPrefs::accountKey joins with "@" and does not fit.
QString VoipPushService::upstreamStateKey(const QString &username, const QString &domain)
{
    return username + QLatin1Char('|') + domain;
}

QCoro::Task<int> VoipPushService::ensureUpstreamGatewaysFromStore()
{
    PushState &s = state();
    if (!s.accounts) {
        voipLog(QStringLiteral("ensureUpstreamGatewaysFromStore: skip (accountsProvider が無い)"));
        co_return 0;
    }
    const qint64 now = Clock::monotonicMs();
    // Keeps calls in quick succession, such as a resume right after init, from sending every
    // account again.
    if (s.lastUpstreamRunMs && now - *s.lastUpstreamRunMs < debounceMs) {
        voipLog(QStringLiteral("ensureUpstreamGatewaysFromStore: skip (直前に実行済み)"));
        co_return 0;
    }
    // Set before the first co_await, so a second call that comes while the accounts are loading is
    // turned away. The time also counts when loading fails or nobody is signed in.
    s.lastUpstreamRunMs = now;
    QList<SipAccount> accounts;
    try {
        accounts = co_await s.accounts();
    } catch (...) {
        logger().log(QStringLiteral("VoipPushService.ensureUpstreamGatewaysFromStore: SIPアカウント一覧の取得に失敗"),
                     std::current_exception());
        co_return 0;
    }
    co_return co_await ensureUpstreamGateways(std::move(accounts));
}

// Sends the accounts one after another and returns how many the hub accepted. PBX extensions and
// accounts kept out of the synchronisation are sorted out before anything is sent.
QCoro::Task<int> VoipPushService::ensureUpstreamGateways(QList<SipAccount> accounts)
{
    if (!AuthService::isAuthenticated()) {
        voipLog(QStringLiteral("ensureUpstreamGateways: skip (未ログイン)"));
        co_return 0;
    }
    // An account kept out of the synchronisation never leaves the device, its password least of
    // all.
    QList<SipAccount> kept;
    int optedOut = 0;
    for (const SipAccount &a : accounts) {
        if (a.isPbxExtension()) {
            continue;
        }
        if (a.syncOptOut()) {
            ++optedOut;
            continue;
        }
        kept.append(a);
    }
    if (optedOut > 0) {
        voipLog(QStringLiteral("ensureUpstreamGateways: 同期しない設定の ") + QString::number(optedOut)
                + QStringLiteral(" 件は送らない"));
    }
    if (kept.isEmpty()) {
        voipLog(QStringLiteral("ensureUpstreamGateways: skip (手動設定SIPアカウントが無い)"));
        co_return 0;
    }
    // Cleared only once there is something to send, so a skipped run leaves the failures of the
    // last real one in place.
    state().failures.clear();
    const quint64 generation = AuthService::signInGeneration();
    int registered = 0;
    for (const SipAccount &account : kept) {
        // The accounts belong to the sign-in the run started under; after a sign-out or a
        // sign-in as someone else nothing more is sent.
        if (AuthService::signInGeneration() != generation || !AuthService::isAuthenticated()) {
            // Accounts registered so far still count in the return value.
            break;
        }
        const EnableResult result = co_await registerUpstream(account);
        if (result.ok) {
            ++registered;
        } else if (result.message) {
            // Only failures the hub explained are kept for display; others are in the log alone.
            // With 5 accounts, 3 accepted and 1 explained refusal, the list has one entry, not
            // two.
            state().failures.append(UpstreamFailure{account.label(), *result.message});
        }
    }
    voipLog(QStringLiteral("ensureUpstreamGateways: ") + QString::number(kept.size()) + QStringLiteral(" 件中 ")
            + QString::number(registered) + QStringLiteral(" 件を登録（理由の分かる失敗 ")
            + QString::number(state().failures.size()) + QStringLiteral(" 件）"));
    co_return registered;
}

// Sends nothing: without a push token the method only leaves a line in the log.
QCoro::Task<> VoipPushService::releaseUpstreamGateway(SipAccount account)
{
    if (!AuthService::isAuthenticated()) {
        co_return;
    }
    voipLog(QStringLiteral("releaseUpstreamGateway: skip (token 無し) ") + account.label());
}

// Refers to the live list, which the next run clears. Copy it if it must outlast a co_await.
const QList<VoipPushService::UpstreamFailure> &VoipPushService::lastUpstreamFailures() { return state().failures; }

// Has to run while the user is still signed in, because it does nothing afterwards. The answer's
// status is logged but not judged, and exceptions end here, so the sign-out goes on either way.
// The caller's timeout limits how long it may wait.
QCoro::Task<> VoipPushService::disableAtHub(int timeoutMs)
{
    if (!AuthService::isAuthenticated()) {
        co_return;
    }
    try {
        HttpRequest request = HubRequest::request("POST", HubRequest::url(QStringLiteral("/api/push/disable")),
                                                  HubRequest::Headers::json, timeoutMs);
        HubRequest::setJsonBody(request, nlohmann::ordered_json::object());
        const HttpResponse answer = co_await HubRequest::send(std::move(request));
        voipLog(QStringLiteral("disableAtHub: hub へ代理登録の停止を依頼した status=")
                + QString::number(answer.status));
    } catch (...) {
        logger().log(QStringLiteral("[VoipPush] disableAtHub: hub への代理登録停止の依頼に失敗（ログアウトは続ける）"),
                     std::current_exception());
    }
}

// A failed removal is not caught here; it reaches the caller that awaits it.
QCoro::Task<> VoipPushService::clearStoredExtension() { co_await SecureStore::instance().remove(extensionKey); }

void VoipPushService::setProvidersForTests(AccountsProvider accounts, ActiveProvider active)
{
    state().accounts = std::move(accounts);
    state().active = std::move(active);
}

// Also forgets the time of the last run, so the next test is not turned away as a repeat, and the
// cached package name.
void VoipPushService::resetForTests() { state() = PushState{}; }
