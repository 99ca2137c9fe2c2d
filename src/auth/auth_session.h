#pragma once

#include "base/awaited_signal.h"
#include "base/observable.h"
#include "hub/hub_client.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SerialQueue;

// The sign-in to the hub as the client holds it. Every field is absent until known.
struct AuthState {
    std::optional<QString> token;
    std::optional<qint64> userId;
    std::optional<QString> userName;
    std::optional<QString> userEmail;
    std::optional<QDateTime> scheduledDeletionAt;

    bool operator==(const AuthState &) const = default;
};

// The user's sign-in to the hub: the state, its storage and the sign-in generation, with the
// counter and the flags that tell listeners of its changes. Start-up makes one (AppServices) and
// hands it to what reads it; the hub client sends its token (HubSignIn), the account operations
// (HubAccount) change it.
class AuthSession : public QObject, public HubSignIn {
    Q_OBJECT
public:
    explicit AuthSession(QObject *parent = nullptr);
    ~AuthSession() override;

    // Loads the stored sign-in. A token that older versions kept in the preferences store is moved
    // to the secure store; the plain copy is removed in every case. Does not contact the hub and
    // does not raise authRevision.
    QCoro::Task<> init();
    // Start-up's reading of the stored sign-in, for a start-up that does not wait for the OS
    // credential store (which may be slow, or wait for the user to unlock it): init(), with
    // loading() true meanwhile; a sign-in it finds raises authRevision for whoever listens by
    // then. Throws what init() throws.
    QCoro::Task<> load();
    // True while load() reads the stored sign-in: nobody is signed in yet, which is not the same
    // as signed out.
    const Observable<bool> &loading() const { return m_loading; }
    // Whether the preferences hold the record of a signed-in user (the id or the name that every
    // sign-in writes and sign-out removes, or an older version's token): what a start that has
    // not read the token yet can expect. It is no sign-in: only a held token is.
    bool signInExpected() const;

    const std::optional<QString> &token() const override { return m_state.token; }
    std::optional<qint64> userId() const { return m_state.userId; }
    std::optional<QString> userName() const { return m_state.userName; }
    std::optional<QString> userEmail() const { return m_state.userEmail; }
    std::optional<QDateTime> scheduledDeletionAt() const { return m_state.scheduledDeletionAt; }
    const AuthState &state() const { return m_state; }

    // The one rule for being signed in: a token is held and it is not empty.
    bool isAuthenticated() const;
    // Raised after a sign-in, after sign-out and when the membership brings another user name.
    Counter &authRevision() { return m_revision; }
    const Counter &authRevision() const { return m_revision; }

    // True once the hub answered 401 to a request that carried the held token: the hub no longer
    // takes this sign-in. The user stays signed in (a 401 never signs out) but is told to sign in
    // again, and the periodic polls pause. Back to false when the sign-in changes (a new sign-in,
    // sign-out) or clearSignInRefused() is called after the hub took the token again.
    const Observable<bool> &signInRefused() const { return m_refused; }
    void noteSignInRefused() override;
    void clearSignInRefused();

    // Writes the state to the stores, one write after the other: the token to the secure store
    // (when present), the id and the name (when present), the e-mail and the deletion time
    // (removed when absent). Writes run one at a time, in order of request.
    QCoro::Task<> persist();

    // Changes whenever the signed-in identity changes (token or user id replaced, state
    // cleared). A hub answer that arrives after the number changed belongs to another sign-in
    // and is dropped.
    quint64 signInGeneration() const { return m_generation; }

    // Replaces the held state (not stored until persist()).
    void setState(AuthState state);
    // Clears the five fields (sign-out); the stored keys stay until removeStored().
    void clearState();
    // Removes every stored key of the sign-in: the secure store's token (and a plain copy an older
    // version left in the preferences store), then the id, name, e-mail and deletion time.
    QCoro::Task<> removeStored();

    // ---- what the layers above do at the sign-in's turns ---------------------------------------
    // Each is awaited by the account operation that emits it; its slots are connected once, by
    // the layer that owns the work (app/account/account_wiring.cpp, the phone's registrations).

    // After a sign-in is stored, with the signed-in user's id; a slot that throws takes the sign-in
    // back, and the sign-in fails with its error.
    AwaitedSignal<std::optional<qint64>> signedIn;
    // Before sign-out tells the hub: what the hub must stop doing for this sign-in while it still
    // takes it (its upstream registrations), within the time limit given in ms. A slot that throws
    // leaves the hub untold; the sign-out goes on.
    AwaitedSignal<int> signingOut;
    // After sign-out has cleared the state and the stored keys, before listeners learn of it
    // (authRevision). A slot that throws is logged; the sign-out goes on.
    AwaitedSignal<> signedOut;
    // Before the synchronised SIP data is purged (at sign-out, or at a sign-in as another hub
    // user): whoever registered those accounts with the SIP stack drops the registrations there,
    // so none is left standing for an account the purge deletes. A slot that throws is logged; the
    // others still run.
    AwaitedSignal<> beforeSyncedDataPurge;
    QCoro::Task<> runBeforeSyncedDataPurge();

private:
    // Another sign-in (or none) is no longer the one the hub refused.
    void newGeneration();

    AuthState m_state;
    quint64 m_generation = 0;
    std::unique_ptr<SerialQueue> m_writes;
    Counter m_revision;
    Observable<bool> m_loading{false};
    Observable<bool> m_refused{false};
};
