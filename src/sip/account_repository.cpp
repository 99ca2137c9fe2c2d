#include "sip/account_repository.h"

#include "base/iso_date_time.h"
#include "base/json_util.h"
#include "base/serial_queue.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/organization_caches.h"

#include <QSet>

#include <algorithm>

using ojson = nlohmann::ordered_json;

namespace {

const QString accountsKey = QStringLiteral("sip_accounts_v2");
const QString activeIdKey = QStringLiteral("sip_active_account_id_v2");
const QString syncEnabledKey = QStringLiteral("sip_sync_enabled_v1");
const QString lastSyncedAtKey = QStringLiteral("sip_sync_last_synced_at_v1");
const QString syncedUserIdKey = QStringLiteral("sip_synced_user_id_v1");
const QString legacyEtagKey = QStringLiteral("sip_sync_etag_v1");

// The older single-account settings.
const QString legacyServerKey = QStringLiteral("sip_ws_url");
const QString legacyUriKey = QStringLiteral("sip_uri");
const QString legacyPasswordKey = QStringLiteral("sip_password");
const QString legacyDisplayNameKey = QStringLiteral("sip_display_name");
const QString legacyTransportKey = QStringLiteral("sip_transport_type");
const QString legacyAllowBadCertKey = QStringLiteral("sip_allow_bad_certificate");

SerialQueue &queue()
{
    static auto *q = new SerialQueue();
    return *q;
}

Counter &revisionCounter()
{
    static auto *counter = new Counter();
    return *counter;
}

Preferences &prefs() { return Preferences::instance(); }

void removeLegacyPassword()
{
    if (prefs().contains(legacyPasswordKey)) {
        prefs().remove(legacyPasswordKey);
    }
}

// The ids of a stored list, read leniently: only to know which password entries belong to it.
// With syncedOnly, only those of synchronised accounts (origin "hub" or "org").
QSet<QString> idsIn(const std::optional<QString> &text, bool syncedOnly = false)
{
    QSet<QString> ids;
    if (!text) {
        return ids;
    }
    const auto doc = json::parseOrdered(text->toUtf8());
    if (!doc || !doc->is_array()) {
        return ids;
    }
    for (const auto &e : *doc) {
        if (syncedOnly) {
            const auto *origin = json::member(e, "origin");
            const auto name = origin ? json::asString(*origin) : std::nullopt;
            if (name != QLatin1String("hub") && name != QLatin1String("org")) {
                continue;
            }
        }
        if (const auto *id = json::member(e, "id")) {
            if (const auto s = json::asString(*id)) {
                ids.insert(*s);
            }
        }
    }
    return ids;
}

QSet<QString> storedIds() { return idsIn(prefs().getString(accountsKey)); }

// The password entries of a list that was set aside stay findable through its ids.
QSet<QString> setAsideIds() { return idsIn(prefs().getString(AccountRepository::unreadableBackupKey)); }

QByteArray listText(const QList<SipAccount> &accounts)
{
    ojson array = ojson::array();
    for (const auto &a : accounts) {
        array.push_back(a.toJson());
    }
    return json::dump(array);
}

struct ParsedList {
    QList<SipAccount> accounts;
    QList<std::optional<QString>> jsonPasswords; // per account, when its object had "password"
    bool hadPasswords = false;
};

ParsedList parseList(const QString &text)
{
    const auto doc = json::parseOrdered(text.toUtf8());
    if (!doc) {
        throw SipAccountFormatError(QStringLiteral("保存済みアカウント一覧が JSON ではありません"));
    }
    if (!doc->is_array()) {
        throw SipAccountFormatError(QStringLiteral("保存済みアカウント一覧が配列ではありません"));
    }
    ParsedList parsed;
    for (const auto &e : *doc) {
        if (!e.is_object()) {
            throw SipAccountFormatError(QStringLiteral("保存済みアカウント一覧にオブジェクトでない要素があります"));
        }
        parsed.accounts << SipAccount::fromJson(e);
        if (json::member(e, "password")) {
            parsed.hadPasswords = true;
            parsed.jsonPasswords << parsed.accounts.last().password();
        } else {
            parsed.jsonPasswords << std::nullopt;
        }
    }
    return parsed;
}

// Writes the list (in the given order) and removes the password entries of the ids it no longer
// holds, then raises revision. With writePasswords, each account's password is written first;
// without, the entries of the kept accounts are left as they are.
QCoro::Task<> saveListNow(const QList<SipAccount> &accounts, bool writePasswords)
{
    const QSet<QString> previous = storedIds();
    QSet<QString> current;
    for (const auto &a : accounts) {
        current.insert(a.id());
        if (writePasswords) {
            co_await SecureStore::instance().write(AccountRepository::passwordKey(a.id()), a.password());
        }
    }
    prefs().setString(accountsKey, QString::fromUtf8(listText(accounts)));
    // Only after the new list stands: entries of ids that the list just written no longer holds,
    // and that no set-aside list holds either.
    const QSet<QString> keptAside = setAsideIds();
    for (const auto &id : previous) {
        if (!current.contains(id) && !keptAside.contains(id)) {
            co_await SecureStore::instance().remove(AccountRepository::passwordKey(id));
        }
    }
    revisionCounter().raise();
}

QCoro::Task<> saveAllNow(const QList<SipAccount> &accounts) { co_await saveListNow(accounts, true); }

void saveActiveIdNow(const std::optional<QString> &id)
{
    if (id) {
        prefs().setString(activeIdKey, *id);
    } else {
        prefs().remove(activeIdKey);
    }
    revisionCounter().raise();
}

QString defaultTransport() { return QStringLiteral("UDP"); }
QString defaultLabel() { return QStringLiteral("デフォルト"); }

void removeLegacyPasswordLogged()
{
    try {
        removeLegacyPassword();
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AccountRepository: 旧設定のパスワードを削除できませんでした"), e);
    }
}

QCoro::Task<QList<SipAccount>> migrateLegacy()
{
    const QString server = prefs().getString(legacyServerKey).value_or(QString());
    const QString uri = prefs().getString(legacyUriKey).value_or(QString());
    const QString password = prefs().getString(legacyPasswordKey).value_or(QString());
    if (server.isEmpty() || uri.isEmpty()) {
        // Nothing to migrate, but the plain-text password must not stay behind.
        removeLegacyPasswordLogged();
        co_return QList<SipAccount>{};
    }
    const QString displayName = prefs().getString(legacyDisplayNameKey).value_or(QString());
    const QString transport = prefs().getString(legacyTransportKey).value_or(defaultTransport());
    const bool allowBadCert = prefs().getBool(legacyAllowBadCertKey).value_or(false);
    const auto account =
        SipAccount::create(defaultLabel(), server, uri, password, displayName, transport, allowBadCert);
    QList<SipAccount> migrated;
    migrated.append(account);
    std::exception_ptr failure;
    try {
        co_await saveAllNow(migrated);
        saveActiveIdNow(account.id());
    } catch (...) {
        failure = std::current_exception();
    }
    // The plain-text password goes away whatever the migration did.
    removeLegacyPasswordLogged();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return migrated;
}

// An unreadable list moves to the backup key and the list counts as empty. Its password entries
// stay, findable through the ids in the backup; only those of a backup it replaces are removed.
QCoro::Task<> setAside(QString text, std::exception_ptr error)
{
    DebugLogger::instance().log(
        QStringLiteral("AccountRepository: 保存済みアカウント一覧を読めないため退避し、空の一覧として扱います"), error);
    const QSet<QString> replaced = setAsideIds();
    prefs().setString(AccountRepository::unreadableBackupKey, text);
    prefs().setString(accountsKey, QStringLiteral("[]"));
    const QSet<QString> kept = idsIn(text);
    for (const auto &id : replaced) {
        if (!kept.contains(id)) {
            co_await SecureStore::instance().remove(AccountRepository::passwordKey(id));
        }
    }
}

// The stored list without its passwords; an unreadable one is set aside and reads as empty.
QCoro::Task<std::optional<ParsedList>> readListNow()
{
    const auto stored = prefs().getString(accountsKey);
    const QString text = stored.value_or(QString());
    std::optional<ParsedList> parsed;
    std::exception_ptr failure;
    try {
        if (!stored) {
            throw SipAccountFormatError(QStringLiteral("保存済みアカウント一覧が文字列ではありません"));
        }
        parsed = parseList(text);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await setAside(text, failure);
        co_return std::nullopt;
    }
    co_return parsed;
}

QCoro::Task<QList<SipAccount>> loadAllNow()
{
    if (!prefs().contains(accountsKey)) {
        co_return co_await migrateLegacy();
    }
    removeLegacyPasswordLogged();
    const auto text = prefs().getString(accountsKey);
    auto reading = readListNow();
    const std::optional<ParsedList> parsed = co_await std::move(reading);
    if (!parsed) {
        co_return QList<SipAccount>{};
    }

    // A password that cannot be read throws: an unknown password is not an empty one, and the
    // caller's next save would otherwise write the empty one over it.
    QList<SipAccount> accounts;
    QList<bool> hadEntry;
    for (const auto &a : parsed->accounts) {
        const auto secret = co_await SecureStore::instance().read(AccountRepository::passwordKey(a.id()));
        hadEntry << secret.has_value();
        accounts << (secret ? a.copyWith({.password = *secret}) : a);
    }
    if (parsed->hadPasswords) {
        // Lists of earlier versions carry the passwords in the clear: move them to the secure store,
        // then rewrite the list without them.
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            if (!hadEntry.at(i)) {
                co_await SecureStore::instance().write(AccountRepository::passwordKey(accounts.at(i).id()),
                                                       accounts.at(i).password());
            }
        }
        if (prefs().getString(accountsKey) == text) {
            prefs().setString(accountsKey, QString::fromUtf8(listText(accounts)));
        }
    }
    co_return sortAccountsForDisplay(accounts);
}

} // namespace

// The public operations hand their step to the queue and return its task without being coroutines
// themselves: GCC 12 mishandles lambdas that capture a coroutine's own parameters.

Counter &AccountRepository::revision() { return revisionCounter(); }

QString AccountRepository::passwordKey(const QString &accountId)
{
    return QStringLiteral("sip_account_password_") + accountId;
}

QString AccountRepository::etagKey(SyncEtagKind kind)
{
    switch (kind) {
    case SyncEtagKind::orgDistributed:
        return QStringLiteral("sip_sync_etag_org_v1");
    case SyncEtagKind::personal:
        return QStringLiteral("sip_sync_etag_personal_v1");
    case SyncEtagKind::fernioExtension:
        break;
    }
    return QStringLiteral("sip_sync_etag_fernio_v1");
}

QCoro::Task<QList<SipAccount>> AccountRepository::loadAll()
{
    return queue().run([]() -> QCoro::Task<QList<SipAccount>> { co_return co_await loadAllNow(); });
}

QCoro::Task<> AccountRepository::saveAll(QList<SipAccount> accounts)
{
    return queue().run([accounts = std::move(accounts)]() -> QCoro::Task<> { co_await saveAllNow(accounts); });
}

QCoro::Task<QList<SipAccount>>
AccountRepository::update(std::function<std::optional<QList<SipAccount>>(QList<SipAccount>)> change)
{
    return queue().run([change = std::move(change)]() -> QCoro::Task<QList<SipAccount>> {
        auto accounts = co_await loadAllNow();
        auto next = change(accounts);
        if (!next) {
            co_return accounts;
        }
        co_await saveAllNow(*next);
        co_return sortAccountsForDisplay(*next);
    });
}

QCoro::Task<std::optional<QString>> AccountRepository::loadActiveId()
{
    return queue().run([]() -> QCoro::Task<std::optional<QString>> { co_return prefs().getString(activeIdKey); });
}

QCoro::Task<> AccountRepository::saveActiveId(std::optional<QString> id)
{
    return queue().run([id = std::move(id)]() -> QCoro::Task<> {
        saveActiveIdNow(id);
        co_return;
    });
}

QCoro::Task<std::optional<SipAccount>> AccountRepository::loadActive()
{
    return queue().run([]() -> QCoro::Task<std::optional<SipAccount>> {
        const auto id = prefs().getString(activeIdKey);
        if (!id) {
            co_return std::nullopt;
        }
        const auto accounts = co_await loadAllNow();
        for (const auto &a : accounts) {
            if (a.id() == *id) {
                co_return a;
            }
        }
        co_return std::nullopt;
    });
}

namespace {
void clearAllSyncEtagsNow()
{
    prefs().remove(legacyEtagKey);
    for (const auto kind : {SyncEtagKind::fernioExtension, SyncEtagKind::orgDistributed, SyncEtagKind::personal}) {
        prefs().remove(AccountRepository::etagKey(kind));
    }
}
} // namespace

QCoro::Task<int> AccountRepository::purgeSyncedData()
{
    return queue().run([]() -> QCoro::Task<int> {
        // The kept accounts' passwords are neither read nor written: a failing credential store
        // cannot stop the purge, nor make it write a password it does not know.
        QList<SipAccount> loaded;
        if (!prefs().contains(accountsKey)) {
            loaded = co_await migrateLegacy();
        } else {
            removeLegacyPasswordLogged();
            auto reading = readListNow();
            const std::optional<ParsedList> parsed = co_await std::move(reading);
            if (parsed) {
                loaded = sortAccountsForDisplay(parsed->accounts);
            }
        }
        QList<SipAccount> kept;
        for (const auto &a : loaded) {
            if (a.origin() == AccountOrigin::local) {
                kept << a;
            }
        }
        co_await saveListNow(kept, false);
        // A set-aside list keeps its local accounts' passwords, not the synchronised ones.
        for (const auto &id : idsIn(prefs().getString(unreadableBackupKey), true)) {
            co_await SecureStore::instance().remove(passwordKey(id));
        }
        if (const auto active = prefs().getString(activeIdKey)) {
            const bool stillThere =
                std::any_of(kept.begin(), kept.end(), [&](const SipAccount &a) { return a.id() == *active; });
            if (!stillThere) {
                saveActiveIdNow(kept.isEmpty() ? std::nullopt : std::optional<QString>(kept.first().id()));
            }
        }
        clearAllSyncEtagsNow();
        prefs().remove(lastSyncedAtKey);
        prefs().remove(syncEnabledKey);
        prefs().remove(syncedUserIdKey);
        // The organisation's member directory and prefixes belong to the same user.
        OrganizationCaches::clear();
        co_return static_cast<int>(loaded.size() - kept.size());
    });
}

QCoro::Task<bool> AccountRepository::loadSyncEnabled()
{
    return queue().run([]() -> QCoro::Task<bool> { co_return prefs().getBool(syncEnabledKey).value_or(false); });
}

QCoro::Task<> AccountRepository::saveSyncEnabled(bool enabled)
{
    return queue().run([enabled]() -> QCoro::Task<> {
        if (enabled) {
            prefs().setBool(syncEnabledKey, true);
        } else {
            prefs().remove(syncEnabledKey);
        }
        co_return;
    });
}

QCoro::Task<std::optional<QDateTime>> AccountRepository::loadLastSyncedAt()
{
    return queue().run([]() -> QCoro::Task<std::optional<QDateTime>> {
        const auto text = prefs().getString(lastSyncedAtKey);
        if (!text || text->isEmpty()) {
            co_return std::nullopt;
        }
        co_return isoDateTime::parse(*text);
    });
}

QCoro::Task<> AccountRepository::saveLastSyncedAt(std::optional<QDateTime> time)
{
    return queue().run([time = std::move(time)]() -> QCoro::Task<> {
        if (time) {
            prefs().setString(lastSyncedAtKey, isoDateTime::formatUtc(*time));
        } else {
            prefs().remove(lastSyncedAtKey);
        }
        co_return;
    });
}

QCoro::Task<std::optional<qint64>> AccountRepository::loadSyncedUserId()
{
    return queue().run([]() -> QCoro::Task<std::optional<qint64>> { co_return prefs().getInt(syncedUserIdKey); });
}

QCoro::Task<> AccountRepository::saveSyncedUserId(std::optional<qint64> userId)
{
    return queue().run([userId]() -> QCoro::Task<> {
        if (userId) {
            prefs().setInt(syncedUserIdKey, *userId);
        } else {
            prefs().remove(syncedUserIdKey);
        }
        co_return;
    });
}

QCoro::Task<std::optional<QString>> AccountRepository::loadSyncEtagFor(SyncEtagKind kind)
{
    return queue().run([kind]() -> QCoro::Task<std::optional<QString>> { co_return prefs().getString(etagKey(kind)); });
}

QCoro::Task<> AccountRepository::saveSyncEtagFor(SyncEtagKind kind, std::optional<QString> etag)
{
    return queue().run([kind, etag = std::move(etag)]() -> QCoro::Task<> {
        if (etag && !etag->isEmpty()) {
            prefs().setString(etagKey(kind), *etag);
        } else {
            prefs().remove(etagKey(kind));
        }
        co_return;
    });
}

QCoro::Task<> AccountRepository::clearAllSyncEtags()
{
    return queue().run([]() -> QCoro::Task<> {
        clearAllSyncEtagsNow();
        co_return;
    });
}

void AccountRepository::resetForTests() { revisionCounter().resetForTests(); }
