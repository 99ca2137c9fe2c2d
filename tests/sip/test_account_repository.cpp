/*
 * Checks how accounts are stored: the list as JSON in Preferences, the passwords in the secure
 * store under a key made from the account id. The tests look at both stores directly as well as
 * through AccountRepository, so they also fix the preference keys and the stored form. They cover
 * the move from older formats, overlapping saves and updates, a failing secure store, unreadable
 * lists and the purge of synchronised data. The revision signal counts changes to the list or the
 * active id; loads that change neither must leave it still.
 */
#include "test_env.h"
#include "test_registry.h"

#include "base/clock.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "sip/account_repository.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A credential store whose every operation yields to the event loop first, as the OS keychain
// does, and that records the order of operations.
class SlowSecureStore : public MemorySecureStoreBackend {
public:
    QStringList operations;

    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        // Gives other coroutines a chance to run between the request and its effect. Without this
        // pause, overlapping saves could pass the test by finishing in one go.
        co_await delay(0);
        operations << "read " + key;
        co_return co_await MemorySecureStoreBackend::read(key);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override
    {
        co_await delay(0);
        // Noted after the pause, so the list shows the order in which operations take effect, not
        // the order in which they were asked for.
        operations << "write " + key;
        co_await MemorySecureStoreBackend::write(key, value);
    }
    QCoro::Task<> remove(const QString &key) override
    {
        co_await delay(0);
        operations << "remove " + key;
        co_await MemorySecureStoreBackend::remove(key);
    }
};

SipAccount account(const QString &id, const QString &label, AccountOrigin origin = AccountOrigin::local,
                   const QString &password = {})
{
    SipAccountFields f;
    f.id = id;
    f.label = label;
    f.server = "pbx.example.jp";
    f.sipUri = "sip:" + id + "@pbx.example.jp";
    // An empty argument turns into "pw-" plus the id. An account whose password is really empty
    // has to be made with copyWith afterwards.
    f.password = password.isEmpty() ? "pw-" + id : password;
    f.origin = origin;
    // Accounts from the hub or an organisation get a sync id; local ones have none.
    if (origin != AccountOrigin::local) {
        f.syncId = "sync-" + id;
    }
    return SipAccount(f);
}

QStringList ids(const QList<SipAccount> &accounts)
{
    QStringList out;
    for (const auto &a : accounts) {
        out << a.id();
    }
    return out;
}

// Reads the ids from the raw preference, because loadAll sorts for display and would hide the
// stored order. A missing, unparsable or non-array value gives an empty list.
QStringList storedIds()
{
    QStringList out;
    const auto doc = json::parseOrdered(Preferences::instance().getString("sip_accounts_v2").value_or("").toUtf8());
    if (doc && doc->is_array()) {
        for (const auto &e : *doc) {
            out << QString::fromStdString(e.at("id").get<std::string>());
        }
    }
    return out;
}

QString pw(const QString &id) { return AccountRepository::passwordKey(id); }

Preferences &prefs() { return Preferences::instance(); }

} // namespace

class TestAccountRepository : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        TestEnv::reset();
        AccountRepository::resetForTests();
    }

    void emptyStoreLoadsNothing()
    {
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        QVERIFY(TestEnv::await(AccountRepository::loadAll()).isEmpty());
        // Loading from an empty store writes nothing, neither an empty list nor a password entry.
        QVERIFY(prefs().keys().isEmpty());
        QVERIFY(TestEnv::secureStore().values().empty());
        QCOMPARE(revision.count(), 0);
    }

    void legacySettings_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("migrated");
        QTest::newRow("complete") << "wss://pbx.example.jp:8089/ws"
                                  << "sip:201@pbx.example.jp" << true;
        QTest::newRow("uri empty") << "wss://pbx.example.jp:8089/ws"
                                   << "" << false;
        // A null QString stands for a key that is not set at all, unlike the empty URI in the row
        // above. Both leave the old settings incomplete.
        QTest::newRow("server absent") << QString() << "sip:201@pbx.example.jp" << false;
    }
    void legacySettings()
    {
        QFETCH(QString, server);
        QFETCH(QString, uri);
        QFETCH(bool, migrated);
        // Leaves the key out for the null row, so absent and empty are tested as different cases.
        if (!server.isNull()) {
            prefs().setString("sip_ws_url", server);
        }
        prefs().setString("sip_uri", uri);
        prefs().setString("sip_password", "old-secret");
        prefs().setString("sip_display_name", "山田");
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);

        const auto accounts = TestEnv::await(AccountRepository::loadAll());
        // The plain-text password never stays, migrated or not.
        QVERIFY(!prefs().contains("sip_password"));
        // The other old settings are left in place; of these, the password is the one that has to
        // go.
        QVERIFY(prefs().contains("sip_uri"));
        if (!migrated) {
            QVERIFY(accounts.isEmpty());
            QVERIFY(!prefs().contains("sip_accounts_v2"));
            QCOMPARE(revision.count(), 0);
            return;
        }
        QCOMPARE(accounts.size(), 1);
        const auto &a = accounts.first();
        QCOMPARE(a.label(), QStringLiteral("デフォルト"));
        QCOMPARE(a.server(), server);
        QCOMPARE(a.transport(), QStringLiteral("UDP"));
        QCOMPARE(a.displayName(), QStringLiteral("山田"));
        QCOMPARE(a.password(), QStringLiteral("old-secret"));
        QCOMPARE(a.origin(), AccountOrigin::local);
        // One signal for the stored list and one for the active id, since the migrated account
        // also becomes the active one.
        QCOMPARE(revision.count(), 2);
        QCOMPARE(prefs().getString("sip_active_account_id_v2").value_or(""), a.id());
        QCOMPARE(TestEnv::secureStore().values().at(pw(a.id())), QStringLiteral("old-secret"));
        QVERIFY(!prefs().getString("sip_accounts_v2").value_or("").contains("old-secret"));

        // The second load finds the new list and does not migrate again, although the old URI is
        // still there: same id, and the count stays at 2.
        const auto again = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(again), QStringList({a.id()}));
        QCOMPARE(again.first().password(), QStringLiteral("old-secret"));
        QCOMPARE(revision.count(), 2);
    }

    void emptyStoredListDoesNotMigrate()
    {
        // An empty list is still a list. Someone who removed the last account must not get the old
        // one back from the settings below, but the plain password goes all the same.
        prefs().setString("sip_accounts_v2", "[]");
        prefs().setString("sip_ws_url", "pbx");
        prefs().setString("sip_uri", "sip:1@pbx");
        prefs().setString("sip_password", "plain");
        QVERIFY(TestEnv::await(AccountRepository::loadAll()).isEmpty());
        QCOMPARE(prefs().getString("sip_accounts_v2").value_or(""), QStringLiteral("[]"));
        QVERIFY(!prefs().contains("sip_password"));
    }

    void passwordsOfOlderListsMoveToSecureStore()
    {
        // Account b has a password in both places and a only in the JSON, so one load shows both
        // the move and which copy wins. The labels y and z make the display order the reverse of
        // the stored one.
        prefs().setString("sip_accounts_v2",
                          R"([{"id":"b","label":"z","password":"json-b"},{"id":"a","label":"y","password":"json-a"}])");
        TestEnv::secureStore().setValueDirect(pw("b"), "secure-b");
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        const auto accounts = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(accounts), QStringList({"a", "b"})); // display order
        QCOMPARE(accounts.at(0).password(), QStringLiteral("json-a"));
        QCOMPARE(accounts.at(1).password(), QStringLiteral("secure-b")); // the secure entry wins
        QCOMPARE(TestEnv::secureStore().values().at(pw("a")), QStringLiteral("json-a"));
        QCOMPARE(TestEnv::secureStore().values().at(pw("b")), QStringLiteral("secure-b"));
        const QString stored = prefs().getString("sip_accounts_v2").value_or("");
        QVERIFY(!stored.contains("password"));
        QVERIFY(!stored.contains("json-"));
        QCOMPARE(storedIds(), QStringList({"b", "a"})); // stored order kept
        // Moving passwords out of the JSON changes no account as seen by the rest of the program,
        // so it is not announced.
        QCOMPARE(revision.count(), 0);
    }

    void saveAllReplacesListAndPasswords()
    {
        TestEnv::await(AccountRepository::saveAll({account("x", "X"), account("y", "Y")}));
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        // copyWith sets the password to empty on purpose, which the account helper cannot do.
        auto emptyPassword = account("z", "Z").copyWith({.password = QString()});
        TestEnv::await(AccountRepository::saveAll({emptyPassword, account("x", "X", AccountOrigin::local, "new-x")}));
        QCOMPARE(revision.count(), 1);
        QCOMPARE(storedIds(), QStringList({"z", "x"}));
        const auto &secrets = TestEnv::secureStore().values();
        QCOMPARE(secrets.at(pw("x")), QStringLiteral("new-x"));
        // An empty password is written as an entry of its own and does not count as a reason to
        // remove the entry.
        QCOMPARE(secrets.at(pw("z")), QString());
        // y is missing from the new list, so its password goes with it.
        QVERIFY(!secrets.count(pw("y")));
        QVERIFY(!prefs().getString("sip_accounts_v2").value_or("").contains("pw-"));
        const auto loaded = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(loaded), QStringList({"x", "z"}));
        QCOMPARE(loaded.first().password(), QStringLiteral("new-x"));
    }

    void activeAccount()
    {
        TestEnv::await(AccountRepository::saveAll({account("x", "X")}));
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        // The id is stored without checking that such an account exists. loadActive then finds
        // none, while loadActiveId still returns the saved text.
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("gone")));
        QCOMPARE(revision.count(), 1);
        QVERIFY(!TestEnv::await(AccountRepository::loadActive()).has_value());
        QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()).value_or(""), QStringLiteral("gone"));
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("x")));
        QCOMPARE(TestEnv::await(AccountRepository::loadActive())->password(), QStringLiteral("pw-x"));
        TestEnv::await(AccountRepository::saveActiveId(std::nullopt));
        QVERIFY(!prefs().contains("sip_active_account_id_v2"));
        // Three saves since the spy was created: gone, x and the clearing.
        QCOMPARE(revision.count(), 3);
    }

    void purgeKeepsLocalAccounts_data()
    {
        QTest::addColumn<bool>("withLocal");
        QTest::newRow("locals kept") << true;
        QTest::newRow("nothing local") << false;
    }
    void purgeKeepsLocalAccounts()
    {
        QFETCH(bool, withLocal);
        QList<SipAccount> list{account("o", "Org", AccountOrigin::org), account("h", "Hub", AccountOrigin::hub)};
        if (withLocal) {
            // l2 is stored before l1, but its label b sorts after a. The purge must therefore
            // choose l1 as the new active account by display order, not by stored order.
            list << account("l2", "b") << account("l1", "a");
        }
        TestEnv::await(AccountRepository::saveAll(list));
        // The active account is one that the purge removes, so a successor is needed.
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("o")));
        // Saved tags and cached hub data must go together with the accounts. A tag left behind
        // could make the next sync take a list it no longer has for unchanged.
        for (const auto key :
             {"sip_sync_etag_v1", "sip_sync_etag_fernio_v1", "sip_sync_etag_org_v1", "sip_sync_etag_personal_v1",
              "directory_entries_v1", "directory_etag_v1", "caller_id_prefixes_v1", "caller_id_prefixes_etag_v1"}) {
            prefs().setString(key, "v");
        }
        TestEnv::await(AccountRepository::saveLastSyncedAt(QDateTime::currentDateTimeUtc()));
        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        TestEnv::await(AccountRepository::saveSyncedUserId(5));

        // The result is the number of accounts removed: o and h, whether or not local ones remain.
        QCOMPARE(TestEnv::await(AccountRepository::purgeSyncedData()), 2);
        const auto left = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(left), withLocal ? QStringList({"l1", "l2"}) : QStringList());
        if (withLocal) {
            QCOMPARE(prefs().getString("sip_active_account_id_v2").value_or(""), QStringLiteral("l1"));
            QCOMPARE(TestEnv::secureStore().values().at(pw("l2")), QStringLiteral("pw-l2"));
        } else {
            QVERIFY(!prefs().contains("sip_active_account_id_v2"));
        }
        QVERIFY(!TestEnv::secureStore().values().count(pw("o")));
        QVERIFY(!TestEnv::secureStore().values().count(pw("h")));
        const QStringList remaining = prefs().keys();
        for (const auto &key : remaining) {
            // Checked as a list of what may stay, so a preference that outlives the purge fails
            // here by name.
            QVERIFY2(key == "sip_accounts_v2" || key == "sip_active_account_id_v2", qPrintable(key));
        }
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncEnabled()));
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncedUserId()).has_value());
    }

    void unreadableListIsSetAside_data()
    {
        QTest::addColumn<QString>("stored");
        // The rows fail at four depths: the text, the outer value, one element and one field. A
        // single bad element or field is enough to set the whole list aside.
        QTest::newRow("not json") << "{oops";
        QTest::newRow("not an array") << R"({"id":"a"})";
        QTest::newRow("element not an object") << R"([{"id":"a"},3])";
        QTest::newRow("wrong field type") << R"([{"id":"a","allowBadCert":"yes"}])";
    }
    void unreadableListIsSetAside()
    {
        QFETCH(QString, stored);
        prefs().setString("sip_accounts_v2", stored);
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("a")));
        TestEnv::await(AccountRepository::saveSyncedUserId(5));
        QVERIFY(TestEnv::await(AccountRepository::loadAll()).isEmpty());
        // The backup holds the stored text character for character, so nothing in it is lost when
        // the list itself becomes an empty array.
        QCOMPARE(prefs().getString(AccountRepository::unreadableBackupKey).value_or(""), stored);
        QCOMPARE(prefs().getString("sip_accounts_v2").value_or(""), QStringLiteral("[]"));
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("AccountRepository: 保存済みアカウント一覧を読めない")));

        // Sign-out's purge runs to its end.
        prefs().setString("sip_accounts_v2", stored);
        // No account can be read, so the count is 0, but the later steps still clear the user id
        // and the active id.
        QCOMPARE(TestEnv::await(AccountRepository::purgeSyncedData()), 0);
        QVERIFY(!prefs().contains("sip_synced_user_id_v1"));
        QVERIFY(!prefs().contains("sip_active_account_id_v2"));
        QCOMPARE(prefs().getString(AccountRepository::unreadableBackupKey).value_or(""), stored);
    }

    void overlappingSavesKeepEveryPassword()
    {
        // SecureStore owns the new backend from here on; the returned pointer only serves to look
        // into it and has to be cast back to the slow type.
        auto *slow = static_cast<SlowSecureStore *>(SecureStore::setBackend(std::make_unique<SlowSecureStore>()));
        TestEnv::await(AccountRepository::saveAll({account("x", "X"), account("y", "Y")}));
        // Drops the writes of the setup save, so the comparison at the end sees the overlapping
        // calls alone.
        slow->operations.clear();

        // Both lists hold x; the interleaving of an unserialised store would remove x's password
        // after the other save wrote the list holding x.
        auto first = AccountRepository::saveAll({account("x", "X", AccountOrigin::local, "x-1"), account("w", "W")});
        auto second = AccountRepository::saveAll({account("x", "X", AccountOrigin::local, "x-2"), account("z", "Z")});
        // All three calls are started before any is awaited. The load is queued third and must see
        // the result of both saves.
        auto loaded = AccountRepository::loadAll();
        TestEnv::await(std::move(first));
        TestEnv::await(std::move(second));
        const auto seen = TestEnv::await(std::move(loaded));

        // The second save replaces the first completely: w was stored for a moment and is gone
        // again.
        QCOMPARE(storedIds(), QStringList({"x", "z"}));
        QCOMPARE(slow->values().at(pw("x")), QStringLiteral("x-2"));
        QCOMPARE(slow->values().at(pw("z")), QStringLiteral("pw-z"));
        QVERIFY(!slow->values().count(pw("w")));
        QVERIFY(!slow->values().count(pw("y")));
        QCOMPARE(seen.size(), 2);
        for (const auto &a : seen) {
            QVERIFY(!a.password().isEmpty());
        }
        // One save after the other, each removing only what its own list no longer holds.
        QCOMPARE(slow->operations,
                 QStringList({"write " + pw("x"), "write " + pw("w"), "remove " + pw("y"), "write " + pw("x"),
                              "write " + pw("z"), "remove " + pw("w"), "read " + pw("x"), "read " + pw("z")}));
    }

    void overlappingUpdatesKeepEveryAccount()
    {
        SecureStore::setBackend(std::make_unique<SlowSecureStore>());
        TestEnv::await(AccountRepository::saveAll({account("x", "X")}));
        auto add = [](SipAccount a) {
            // The change is a function of the current list, run when its turn comes. That is why y
            // and z both survive, where two saves of lists prepared beforehand would lose one. The
            // account is captured by value because add has returned by then.
            return AccountRepository::update([a](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
                list << a;
                return list;
            });
        };
        auto one = add(account("y", "Y"));
        auto two = add(account("z", "Z"));
        // Returning no list means nothing is to be saved. The call still yields the current
        // accounts, here those left by both updates before it.
        auto untouched =
            AccountRepository::update([](QList<SipAccount>) { return std::optional<QList<SipAccount>>(); });
        TestEnv::await(std::move(one));
        TestEnv::await(std::move(two));
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        QCOMPARE(ids(TestEnv::await(std::move(untouched))), QStringList({"x", "y", "z"}));
        QCOMPARE(revision.count(), 0);
        const auto loaded = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(loaded), QStringList({"x", "y", "z"}));
        QCOMPARE(loaded.at(1).password(), QStringLiteral("pw-y"));
    }

    void failingSecureStoreKeepsPasswordsOutOfPreferences()
    {
        TestEnv::secureStore().setFailing(true);
        QSignalSpy failed(&SecureStore::instance(), &SecureStore::failed);
        TestEnv::await(AccountRepository::saveAll({account("x", "X", AccountOrigin::local, "top-secret")}));
        // The save itself does not throw; the failure is reported through the signal, with a text
        // that must not be empty.
        QCOMPARE(failed.count(), 1);
        QVERIFY(!failed.first().first().toString().isEmpty());
        for (const auto &key : prefs().keys()) {
            QVERIFY2(!prefs().getString(key).value_or("").contains("top-secret"), qPrintable(key));
        }
        // Usable for this run only.
        QCOMPARE(TestEnv::await(AccountRepository::loadAll()).first().password(), QStringLiteral("top-secret"));
    }

    // A store that fails one read, then works: the failed read never becomes an empty password
    // that a save then writes over the real one.
    void failedPasswordReadAbortsTheLoadModifySave_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("update") << 0;
        QTest::newRow("load of an older list with passwords") << 1;
    }
    void failedPasswordReadAbortsTheLoadModifySave()
    {
        QFETCH(int, step);
        TestEnv::await(AccountRepository::saveAll({account("x", "X"), account("y", "Y", AccountOrigin::hub)}));
        // In this case the load itself would write, because it moves plain passwords into the
        // secure store. A failed read must not let old-x replace pw-x.
        if (step == 1) {
            // An older list still carrying plain passwords; the secure entries are the newer ones.
            prefs().setString(
                "sip_accounts_v2",
                R"([{"id":"x","label":"X","password":"old-x"},{"id":"y","label":"Y","password":"old-y"}])");
        }
        // Taken after the older list is in place, so each case is compared with the text it really
        // started from.
        const QString before = prefs().getString("sip_accounts_v2").value_or("");
        // Only the next read fails. The load at the end of the test works again and shows what was
        // kept.
        TestEnv::secureStore().failNextReads(1);
        QSignalSpy revision(&AccountRepository::revision(), &Counter::changed);
        if (step == 0) {
            auto adding = AccountRepository::update([](QList<SipAccount> list) -> std::optional<QList<SipAccount>> {
                list << account("z", "Z");
                return list;
            });
            // The error reaches the caller, and the added account is neither listed nor given a
            // password.
            QVERIFY_THROWS_EXCEPTION(SecureStoreError, TestEnv::await(std::move(adding)));
        } else {
            QVERIFY_THROWS_EXCEPTION(SecureStoreError, TestEnv::await(AccountRepository::loadAll()));
        }
        QCOMPARE(revision.count(), 0);
        QCOMPARE(prefs().getString("sip_accounts_v2").value_or(""), before);
        const auto &secrets = TestEnv::secureStore().values();
        QCOMPARE(secrets.at(pw("x")), QStringLiteral("pw-x"));
        QCOMPARE(secrets.at(pw("y")), QStringLiteral("pw-y"));
        QVERIFY(!secrets.count(pw("z")));

        const auto loaded = TestEnv::await(AccountRepository::loadAll());
        QCOMPARE(ids(loaded), QStringList({"x", "y"}));
        // In the older-list case too the secure entry pw-x wins over old-x once it can be read.
        QCOMPARE(loaded.at(0).password(), QStringLiteral("pw-x"));
        QCOMPARE(loaded.at(1).password(), QStringLiteral("pw-y"));
    }

    void purgeNeedsNoPasswordRead()
    {
        TestEnv::await(AccountRepository::saveAll(
            {account("l", "Local"), account("h", "Hub", AccountOrigin::hub), account("o", "Org", AccountOrigin::org)}));
        // One failing read for each stored account: a purge that tried to read any password would
        // hit one.
        TestEnv::secureStore().failNextReads(3);
        QCOMPARE(TestEnv::await(AccountRepository::purgeSyncedData()), 2);
        QCOMPARE(storedIds(), QStringList({"l"}));
        const auto &secrets = TestEnv::secureStore().values();
        QCOMPARE(secrets.at(pw("l")), QStringLiteral("pw-l")); // neither read nor rewritten
        QVERIFY(!secrets.count(pw("h")));
        QVERIFY(!secrets.count(pw("o")));
    }

    // A list set aside keeps its password entries findable through the ids in the backup: a later
    // save leaves them, a purge removes the synchronised ones, and a newer backup that replaces it
    // takes the rest away.
    void setAsideListKeepsItsPasswordsFindable()
    {
        TestEnv::await(AccountRepository::saveAll({account("a", "A"), account("h", "H", AccountOrigin::hub)}));
        // The wrong field type in a makes the whole list unreadable, h included. The ids in the
        // text remain the only link to both password entries.
        const QString unreadable = R"([{"id":"a","allowBadCert":"yes"},{"id":"h","origin":"hub"}])";
        prefs().setString("sip_accounts_v2", unreadable);
        QVERIFY(TestEnv::await(AccountRepository::loadAll()).isEmpty());
        QCOMPARE(prefs().getString(AccountRepository::unreadableBackupKey).value_or(""), unreadable);
        // A reference, not a copy: the checks further down see the store as it is at that moment.
        const auto &secrets = TestEnv::secureStore().values();
        QCOMPARE(secrets.at(pw("a")), QStringLiteral("pw-a"));
        QCOMPARE(secrets.at(pw("h")), QStringLiteral("pw-h"));

        // Two saves in a row show the difference: n is dropped with its password when m replaces
        // it, while a, also in no current list, is protected by the backup.
        TestEnv::await(AccountRepository::saveAll({account("n", "N")}));
        TestEnv::await(AccountRepository::saveAll({account("m", "M")}));
        QVERIFY(!secrets.count(pw("n")));
        QCOMPARE(secrets.at(pw("a")), QStringLiteral("pw-a"));

        // h is marked as coming from the hub in the backup, so its password is purged. a names no
        // origin there and is kept, as is the local account m.
        TestEnv::await(AccountRepository::purgeSyncedData());
        QVERIFY(!secrets.count(pw("h")));
        QCOMPARE(secrets.at(pw("a")), QStringLiteral("pw-a"));
        QCOMPARE(secrets.at(pw("m")), QStringLiteral("pw-m"));

        // Another unreadable list replaces the backup: the entries only the old one held go.
        const QString second = R"([{"id":"m","keepAliveInterval":1.5}])";
        prefs().setString("sip_accounts_v2", second);
        QVERIFY(TestEnv::await(AccountRepository::loadAll()).isEmpty());
        QCOMPARE(prefs().getString(AccountRepository::unreadableBackupKey).value_or(""), second);
        QVERIFY(!secrets.count(pw("a")));
        QCOMPARE(secrets.at(pw("m")), QStringLiteral("pw-m"));
    }

    void syncBookkeeping()
    {
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::orgDistributed, QStringLiteral("E1")));
        QCOMPARE(prefs().getString("sip_sync_etag_org_v1").value_or(""), QStringLiteral("E1"));
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncEtagFor(SyncEtagKind::orgDistributed)).value_or(""),
                 QStringLiteral("E1"));
        // Saving an empty tag is as good as clearing it: the next load finds none.
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::orgDistributed, QString()));
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncEtagFor(SyncEtagKind::orgDistributed)).has_value());
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::fernioExtension, QStringLiteral("F")));
        TestEnv::await(AccountRepository::saveSyncEtagFor(SyncEtagKind::personal, QStringLiteral("P")));
        QCOMPARE(prefs().getString("sip_sync_etag_fernio_v1").value_or(""), QStringLiteral("F"));
        QCOMPARE(prefs().getString("sip_sync_etag_personal_v1").value_or(""), QStringLiteral("P"));
        // This key belongs to none of the three kinds above, yet clearing all tags must remove it
        // as well.
        prefs().setString("sip_sync_etag_v1", "old");
        TestEnv::await(AccountRepository::clearAllSyncEtags());
        QVERIFY(prefs().keys().isEmpty());

        TestEnv::await(AccountRepository::saveSyncEnabled(true));
        QCOMPARE(prefs().getBool("sip_sync_enabled_v1").value_or(false), true);
        TestEnv::await(AccountRepository::saveSyncEnabled(false));
        // Off is stored as the absence of the key, so a fresh installation and a disabled sync
        // look the same.
        QVERIFY(!prefs().contains("sip_sync_enabled_v1"));
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncEnabled()));

        // The time is stored in UTC with milliseconds: 09:07 at nine hours ahead becomes 00:07Z on
        // the same day. Loading gives back the same moment.
        const QDateTime local(QDate(2024, 3, 5), QTime(9, 7), Qt::OffsetFromUTC, 9 * 3600);
        TestEnv::await(AccountRepository::saveLastSyncedAt(local));
        QCOMPARE(prefs().getString("sip_sync_last_synced_at_v1").value_or(""),
                 QStringLiteral("2024-03-05T00:07:00.000Z"));
        QCOMPARE(TestEnv::await(AccountRepository::loadLastSyncedAt()).value_or(QDateTime()), local);
        // Text that is no date reads as never synchronised instead of raising an error.
        prefs().setString("sip_sync_last_synced_at_v1", "yesterday");
        QVERIFY(!TestEnv::await(AccountRepository::loadLastSyncedAt()).has_value());
        TestEnv::await(AccountRepository::saveLastSyncedAt(std::nullopt));
        QVERIFY(!prefs().contains("sip_sync_last_synced_at_v1"));

        TestEnv::await(AccountRepository::saveSyncedUserId(8));
        QCOMPARE(TestEnv::await(AccountRepository::loadSyncedUserId()).value_or(0), 8);
        TestEnv::await(AccountRepository::saveSyncedUserId(std::nullopt));
        QVERIFY(!TestEnv::await(AccountRepository::loadSyncedUserId()).has_value());
    }
};

APP_TEST(TestAccountRepository);

#include "test_account_repository.moc"
