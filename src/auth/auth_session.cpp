/*
 * Keeps the sign-in in memory and mirrors it into two stores: the token in SecureStore, the other
 * fields in Preferences. init() reads both and hands the result to setState(), where a changed
 * token or user id starts a new generation. Memory and storage change in separate steps, so
 * setState() is followed by persist() and clearState() by removeStored() when the change is to
 * last. Both storage jobs go through the one SerialQueue.
 */
#include "auth/auth_session.h"

#include "base/iso_date_time.h"
#include "base/serial_queue.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

namespace {

const QString tokenKey = QStringLiteral("auth_token");
const QString userIdKey = QStringLiteral("auth_user_id");
const QString userNameKey = QStringLiteral("auth_user_name");
const QString userEmailKey = QStringLiteral("auth_user_email");
const QString deletionKey = QStringLiteral("auth_scheduled_deletion_at");

} // namespace

AuthSession::AuthSession(QObject *parent) : QObject(parent), m_writes(std::make_unique<SerialQueue>()) {}

// Defined here because the header only declares SerialQueue, and unique_ptr needs the complete
// type to delete it.
AuthSession::~AuthSession() = default;

void AuthSession::newGeneration()
{
    // Callers replace m_state first, so whoever reacts to the flag already reads the new sign-in.
    ++m_generation;
    m_refused.set(false);
}

QCoro::Task<> AuthSession::init()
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
                // If this write throws, init() ends before the removal below, and the plain copy
                // is still there for the next start.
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
    setState(std::move(loaded));
}

QCoro::Task<> AuthSession::load()
{
    m_loading.set(true);
    std::exception_ptr failure;
    try {
        co_await init();
    } catch (...) {
        failure = std::current_exception();
    }
    m_loading.set(false);
    // Checked after loading has gone false, so a listener woken by the revision does not find the
    // session still loading.
    if (isAuthenticated()) {
        m_revision.raise();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool AuthSession::signInExpected() const
{
    const auto &prefs = Preferences::instance();
    return prefs.contains(userIdKey) || prefs.contains(userNameKey) || prefs.contains(tokenKey);
}

bool AuthSession::isAuthenticated() const
{
    const auto &token = m_state.token;
    return token && !token->isEmpty();
}

void AuthSession::noteSignInRefused()
{
    // Several requests may be refused for the same token; the first one logs and sets the flag.
    if (!isAuthenticated() || m_refused.value()) {
        return;
    }
    DebugLogger::instance().log(
        QStringLiteral("AuthService: hub がログインを受け付けなくなった (401)。再ログインまで定期取得を止める"));
    m_refused.set(true);
}

void AuthSession::clearSignInRefused()
{
    if (m_refused.value()) {
        DebugLogger::instance().log(QStringLiteral("AuthService: hub が再びログインを受け付けた"));
    }
    m_refused.set(false);
}

QCoro::Task<> AuthSession::persist()
{
    // The fields are read when the queue runs the job, not when persist() is called, so a
    // setState() made in between is what gets stored. An absent token, id or name leaves its old
    // key standing; removing those is removeStored()'s work.
    return m_writes->run([this]() -> QCoro::Task<> {
        auto &prefs = Preferences::instance();
        // Each write reads the field as it stands at that moment.
        if (const auto token = m_state.token) {
            co_await SecureStore::instance().write(tokenKey, *token);
        }
        if (const auto id = m_state.userId) {
            prefs.setInt(userIdKey, *id);
        }
        if (const auto name = m_state.userName) {
            prefs.setString(userNameKey, *name);
        }
        if (const auto email = m_state.userEmail) {
            prefs.setString(userEmailKey, *email);
        } else {
            prefs.remove(userEmailKey);
        }
        if (const auto at = m_state.scheduledDeletionAt) {
            prefs.setString(deletionKey, isoDateTime::formatUtc(*at));
        } else {
            prefs.remove(deletionKey);
        }
    });
}

void AuthSession::setState(AuthState next)
{
    // Compared before the move, while both states are intact. From token A and id 7, a new name
    // alone keeps generation 3; token B makes it 4.
    const bool otherIdentity = next.token != m_state.token || next.userId != m_state.userId;
    m_state = std::move(next);
    if (otherIdentity) {
        newGeneration();
    }
}

void AuthSession::clearState()
{
    m_state = AuthState{};
    // Unconditional, unlike in setState(): clearing an empty state also advances the generation.
    newGeneration();
}

QCoro::Task<> AuthSession::removeStored()
{
    return m_writes->run([]() -> QCoro::Task<> {
        // The token goes first: if its removal throws, the preference keys below are left
        // untouched.
        co_await SecureStore::instance().remove(tokenKey);
        auto &prefs = Preferences::instance();
        prefs.remove(tokenKey);
        prefs.remove(userIdKey);
        prefs.remove(userNameKey);
        prefs.remove(userEmailKey);
        prefs.remove(deletionKey);
    });
}

QCoro::Task<> AuthSession::runBeforeSyncedDataPurge()
{
    co_await beforeSyncedDataPurge.emitted([](std::exception_ptr failure) {
        DebugLogger::instance().log(QStringLiteral("purgeSyncedData: 削除前の処理に失敗（削除は続ける）"), failure);
    });
}
