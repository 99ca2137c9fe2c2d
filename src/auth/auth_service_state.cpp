// The state of AuthService and its storage: loading and persisting the sign-in, the accessors
// and revision counters, clearing and removing the stored keys, and the steps run before a purge
// of the synchronised SIP data.
#include "auth/auth_service.h"

#include "base/iso_date_time.h"
#include "base/serial_queue.h"
#include "core/log/debug_logger.h"
#include "hub/hub_request.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace {

const QString tokenKey = QStringLiteral("auth_token");
const QString userIdKey = QStringLiteral("auth_user_id");
const QString userNameKey = QStringLiteral("auth_user_name");
const QString userEmailKey = QStringLiteral("auth_user_email");
const QString deletionKey = QStringLiteral("auth_scheduled_deletion_at");

struct Holder {
    AuthState state;
    quint64 generation = 0;
    std::unique_ptr<SerialQueue> writes = std::make_unique<SerialQueue>();
};

Holder &holder()
{
    static Holder h;
    // The hub's requests carry the token held here, and a refusal of it comes back here.
    [[maybe_unused]] static const bool lent = [] {
        HubRequest::setSignIn({[] { return h.state.token; }, [] { AuthService::noteSignInRefused(); }});
        return true;
    }();
    return h;
}

Counter &revisionCounter()
{
    static auto *counter = new Counter();
    return *counter;
}

Observable<bool> &refusedFlag()
{
    static auto *flag = new Observable<bool>(false);
    return *flag;
}

// Another sign-in (or none) is no longer the one the hub refused.
void newGeneration()
{
    ++holder().generation;
    refusedFlag().set(false);
}

void replaceState(AuthState next)
{
    auto &h = holder();
    const bool otherIdentity = next.token != h.state.token || next.userId != h.state.userId;
    h.state = std::move(next);
    if (otherIdentity) {
        newGeneration();
    }
}

} // namespace

QCoro::Task<> AuthService::init()
{
    auto &prefs = Preferences::instance();
    AuthState loaded;
    bool readable = true;
    try {
        loaded.token = co_await SecureStore::instance().read(tokenKey);
    } catch (const SecureStoreError &e) {
        // The stored token is unknown, not absent: nothing is written over it. The user was told
        // through the store's failure signal and is signed out for this run.
        readable = false;
        DebugLogger::instance().log(QStringLiteral("AuthService.init: 保存済みのトークンを読めませんでした"), e);
    }
    // Earlier versions kept the token in plain text in the preferences store.
    if (const auto legacy = prefs.getString(tokenKey)) {
        if (!loaded.token) {
            loaded.token = legacy;
            if (readable) {
                co_await SecureStore::instance().write(tokenKey, *legacy);
            }
        }
    }
    if (prefs.contains(tokenKey)) {
        // Whatever it held, the plain copy must not stay behind.
        prefs.remove(tokenKey);
    }
    loaded.userId = prefs.getInt(userIdKey);
    loaded.userName = prefs.getString(userNameKey);
    loaded.userEmail = prefs.getString(userEmailKey);
    if (const auto text = prefs.getString(deletionKey)) {
        loaded.scheduledDeletionAt = isoDateTime::parse(*text);
    }
    replaceState(std::move(loaded));
}

QCoro::Task<> AuthService::load()
{
    loading().set(true);
    std::exception_ptr failure;
    try {
        co_await init();
    } catch (...) {
        failure = std::current_exception();
    }
    loading().set(false);
    if (isAuthenticated()) {
        revisionCounter().raise();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Observable<bool> &AuthService::loading()
{
    static auto *observable = new Observable<bool>(false);
    return *observable;
}

bool AuthService::signInExpected()
{
    const auto &prefs = Preferences::instance();
    return prefs.contains(userIdKey) || prefs.contains(userNameKey) || prefs.contains(tokenKey);
}

const std::optional<QString> &AuthService::token() { return holder().state.token; }
std::optional<qint64> AuthService::userId() { return holder().state.userId; }
std::optional<QString> AuthService::userName() { return holder().state.userName; }
std::optional<QString> AuthService::userEmail() { return holder().state.userEmail; }
std::optional<QDateTime> AuthService::scheduledDeletionAt() { return holder().state.scheduledDeletionAt; }
const AuthState &AuthService::state() { return holder().state; }

bool AuthService::isAuthenticated()
{
    const auto &token = holder().state.token;
    return token && !token->isEmpty();
}

Counter &AuthService::authRevision() { return revisionCounter(); }

Observable<bool> &AuthService::signInRefused() { return refusedFlag(); }

void AuthService::noteSignInRefused()
{
    if (!isAuthenticated() || refusedFlag().value()) {
        return;
    }
    DebugLogger::instance().log(
        QStringLiteral("AuthService: hub がログインを受け付けなくなった (401)。再ログインまで定期取得を止める"));
    refusedFlag().set(true);
}

void AuthService::clearSignInRefused()
{
    if (refusedFlag().value()) {
        DebugLogger::instance().log(QStringLiteral("AuthService: hub が再びログインを受け付けた"));
    }
    refusedFlag().set(false);
}

QCoro::Task<> AuthService::persist()
{
    return holder().writes->run([]() -> QCoro::Task<> {
        auto &prefs = Preferences::instance();
        // Each write reads the field as it stands at that moment.
        if (const auto token = holder().state.token) {
            co_await SecureStore::instance().write(tokenKey, *token);
        }
        if (const auto id = holder().state.userId) {
            prefs.setInt(userIdKey, *id);
        }
        if (const auto name = holder().state.userName) {
            prefs.setString(userNameKey, *name);
        }
        if (const auto email = holder().state.userEmail) {
            prefs.setString(userEmailKey, *email);
        } else {
            prefs.remove(userEmailKey);
        }
        if (const auto at = holder().state.scheduledDeletionAt) {
            prefs.setString(deletionKey, isoDateTime::formatUtc(*at));
        } else {
            prefs.remove(deletionKey);
        }
    });
}

quint64 AuthService::signInGeneration() { return holder().generation; }

void AuthService::setState(AuthState state) { replaceState(std::move(state)); }

void AuthService::clearState()
{
    holder().state = AuthState{};
    newGeneration();
}

QCoro::Task<> AuthService::removeStored()
{
    return holder().writes->run([]() -> QCoro::Task<> {
        co_await SecureStore::instance().remove(tokenKey);
        auto &prefs = Preferences::instance();
        prefs.remove(tokenKey);
        prefs.remove(userIdKey);
        prefs.remove(userNameKey);
        prefs.remove(userEmailKey);
        prefs.remove(deletionKey);
    });
}

namespace {

struct OwnedPurgeStep {
    QPointer<QObject> owner;
    AuthService::PurgeStep step;
};

QList<OwnedPurgeStep> &purgeSteps()
{
    static QList<OwnedPurgeStep> steps;
    return steps;
}

} // namespace

void AuthService::addBeforeSyncedDataPurge(QObject *owner, PurgeStep step)
{
    purgeSteps().append(OwnedPurgeStep{owner, std::move(step)});
}

QCoro::Task<> AuthService::runBeforeSyncedDataPurge()
{
    purgeSteps().removeIf([](const OwnedPurgeStep &s) { return !s.owner; });
    // A copy: a step may add or remove steps while it runs.
    const QList<OwnedPurgeStep> steps = purgeSteps();
    for (const OwnedPurgeStep &s : steps) {
        if (!s.owner) {
            continue;
        }
        try {
            co_await s.step();
        } catch (...) {
            DebugLogger::instance().log(QStringLiteral("purgeSyncedData: 削除前の処理に失敗（削除は続ける）"),
                                        std::current_exception());
        }
    }
}

void AuthService::resetForTests()
{
    purgeSteps().clear();
    // A request of the previous test still on its way must not answer this test's.
    HubRequest::forgetSharedRequestsForTests();
    clearState();
    revisionCounter().resetForTests();
    loading().set(false);
}

void AuthService::setStateForTests(std::optional<QString> token, std::optional<qint64> userId,
                                   std::optional<QString> name, std::optional<QString> email)
{
    holder().state = AuthState{std::move(token), userId, std::move(name), std::move(email), std::nullopt};
    newGeneration();
}
