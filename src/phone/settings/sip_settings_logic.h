#pragma once

#include "phone/account_edit/sip_account_edit_logic.h"
#include "sip/sip_account.h"
#include "sip/sync/sip_account_sync_coordinator.h"
#include "sip/sync/sync_deletion_decisions.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The phone screen's re-registration: unregisters the current account, registers the given one
// (none: nothing) and completes when that attempt has ended.
using ActiveAccountChanged = std::function<QCoro::Task<>(std::optional<SipAccount>)>;

// What the account list logic needs of its screen.
class SipSettingsView {
public:
    virtual ~SipSettingsView() = default;
    virtual void showMessage(const QString &text) = 0;
    // The edit screen (none: a new account) and its result.
    virtual QCoro::Task<std::optional<AccountEditResult>> openEditor(std::optional<SipAccount> account) = 0;
    // The delete confirmation: true only from "削除".
    virtual QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) = 0;
    // The dialog over the accounts whose hub record is gone; none for "あとで".
    virtual QCoro::Task<std::optional<SyncDeletionDecisions>> askDeletionDecisions(QList<SipAccount> candidates) = 0;
    // Completes once the screen has drawn its current state (the switching overlay).
    virtual QCoro::Task<> nextFrame() = 0;
};

// The SIP account list and its device-sync controls without pixels.
//
// Every change of the stored accounts (add, edit, delete, the deletion decisions of a sync run)
// is one load-modify-save of the store, so a change made meanwhile elsewhere (a sync run of the
// shell) is kept; the screen's list is only what it shows.
class SipSettingsLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumSwitchingMs = 600;

    SipSettingsLogic(ActiveAccountChanged onActiveAccountChanged, SipSettingsView *view, QObject *parent = nullptr);

    // Starts the first load (once).
    void open();
    QCoro::Task<> load();

    // ---- state ----------------------------------------------------------------------------------
    const QList<SipAccount> &accounts() const { return m_accounts; }
    // The listed accounts: all but the PBX extensions, in list order.
    QList<SipAccount> visibleAccounts() const;
    const std::optional<QString> &activeId() const { return m_activeId; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &switchingId() const { return m_switchingId; }
    bool switching() const { return m_switchingId.has_value(); }
    bool isAccountEnabled(const SipAccount &account) const;
    bool canActivate(const SipAccount &account) const;
    bool canEdit(const SipAccount &account) const;
    bool canDelete(const SipAccount &account) const;
    // The sync switch and the "今すぐ同期" button exist only while signed in.
    bool showsSyncControls() const;
    // The hint of the empty list: it points at "今すぐ同期" only while that button is shown.
    QString emptyHint() const;
    bool syncEnabled() const { return m_syncEnabled; }
    bool syncBusy() const { return m_syncBusy; }
    const std::optional<QDateTime> &lastSyncedAt() const { return m_lastSyncedAt; }
    QString syncSubtitle() const;

    // ---- the account list -----------------------------------------------------------------------
    QCoro::Task<> setActive(SipAccount account);
    QCoro::Task<> addAccount();
    QCoro::Task<> editAccount(SipAccount account);
    // Asks first; a swipe (or the context menu) on a card.
    QCoro::Task<> deleteAccount(SipAccount account);
    QCoro::Task<> performAccountDeletion(SipAccount account);

    // ---- device sync ----------------------------------------------------------------------------
    QCoro::Task<> onSyncToggle(bool value);
    QCoro::Task<> enableSync();
    QCoro::Task<> disableSync();
    QCoro::Task<> runManualSync();
    QCoro::Task<> resolveDeletionCandidates(QList<SipAccount> candidates);
    QCoro::Task<> autoSyncIfEnabled();

    // The message of a run that ended ok.
    static QString syncSummary(const SyncRunResult &result);
    // The message of a run that did not end ok or notModified; none for those two.
    static std::optional<QString> syncFailureMessage(SyncRunStatus status);
    // Whether a change of an account changes how it registers (the active account is then
    // registered anew).
    static bool changesRegistration(const SipAccount &before, const SipAccount &after);
    // The banner after deleting an account whose upstream registration the hub keeps; none when
    // the hub holds none for it.
    static std::optional<QString> upstreamKeptNotice(const SipAccount &account, bool deletedAtHub);

signals:
    void changed();

private:
    QCoro::Task<> enforceLoginRestrictions();
    QCoro::Task<> refreshMembership();
    QCoro::Task<> ensureUpstreamGateways();
    QCoro::Task<> reregisterEdited(SipAccount account);
    QCoro::Task<> reloadListAndTime();
    void setSyncBusy(bool busy);

    ActiveAccountChanged m_onActiveAccountChanged;
    SipSettingsView *m_view;
    bool m_opened = false;
    QList<SipAccount> m_accounts;
    std::optional<QString> m_activeId;
    bool m_loading = true;
    std::optional<QString> m_switchingId;
    bool m_syncEnabled = false;
    bool m_syncBusy = false;
    std::optional<QDateTime> m_lastSyncedAt;
};
