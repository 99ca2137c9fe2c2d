#pragma once

#include "auth/fernio_membership.h"
#include "base/app_exception.h"
#include "base/observable.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct HttpProgress;

// The sign-in to the hub as the client holds it. Every field is absent until known.
struct AuthState {
    std::optional<QString> token;
    std::optional<qint64> userId;
    std::optional<QString> userName;
    std::optional<QString> userEmail;
    std::optional<QDateTime> scheduledDeletionAt;

    bool operator==(const AuthState &) const = default;
};

// The one holder of the user's sign-in to the hub. All static; the state lives for the whole
// process. The conventions of the hub's requests (base URL, headers, success and error mapping)
// are HubRequest's, which takes the held token from here (HubRequest::setSignIn).
class QObject;

class AuthService {
public:
    AuthService() = delete;

    // How long sign-out waits for each push token.
    static constexpr int logoutTokenTimeoutMs = 3000;

    // Loads the stored sign-in. A token that older versions kept in the preferences store is moved
    // to the secure store; the plain copy is removed in every case. Does not contact the hub and
    // does not raise authRevision.
    static QCoro::Task<> init();
    // Start-up's reading of the stored sign-in, for a start-up that does not wait for the OS
    // credential store (which may be slow, or wait for the user to unlock it): init(), with
    // loading() true meanwhile; a sign-in it finds raises authRevision for whoever listens by
    // then. Throws what init() throws.
    static QCoro::Task<> load();
    // True while load() reads the stored sign-in: nobody is signed in yet, which is not the same
    // as signed out.
    static Observable<bool> &loading();
    // Whether the preferences hold the record of a signed-in user (the id or the name that every
    // sign-in writes and sign-out removes, or an older version's token): what a start that has
    // not read the token yet can expect. It is no sign-in: only a held token is.
    static bool signInExpected();

    static const std::optional<QString> &token();
    static std::optional<qint64> userId();
    static std::optional<QString> userName();
    static std::optional<QString> userEmail();
    static std::optional<QDateTime> scheduledDeletionAt();
    static const AuthState &state();

    // The one rule for being signed in: a token is held and it is not empty.
    static bool isAuthenticated();
    // Raised after a sign-in, after sign-out and when the membership brings another user name.
    static Counter &authRevision();

    // True once the hub answered 401 to a request that carried the held token: the hub no longer
    // takes this sign-in. The user stays signed in (a 401 never signs out) but is told to sign in
    // again, and the periodic polls pause. Back to false when the sign-in changes (a new sign-in,
    // sign-out) or clearSignInRefused() is called after the hub took the token again.
    static Observable<bool> &signInRefused();
    static void noteSignInRefused();
    static void clearSignInRefused();

    // Writes the state to the stores, one write after the other: the token to the secure store
    // (when present), the id and the name (when present), the e-mail and the deletion time
    // (removed when absent). Writes run one at a time, in order of request.
    static QCoro::Task<> persist();

    // Changes whenever the signed-in identity changes (token or user id replaced, state
    // cleared). A hub answer that arrives after the number changed belongs to another sign-in
    // and is dropped.
    static quint64 signInGeneration();

    // For the hub account operations: replace the held state (not stored until persist()).
    static void setState(AuthState state);
    // Clears the five fields (sign-out); the stored keys stay until removeStored().
    static void clearState();
    // Removes every stored key of the sign-in: the secure store's token (and a plain copy an older
    // version left in the preferences store), then the id, name, e-mail and deletion time.
    static QCoro::Task<> removeStored();

    // ---- the hub account operations ---------------------------------------------------------
    // Each one that writes the held state remembers the sign-in generation it started under and
    // drops its write when a sign-out or another sign-in came in between.

    // Whether the hub has an account for the address (trimmed and lower-cased for the query).
    // Throws the mapped hub error.
    static QCoro::Task<bool> userExists(QString email);
    // Asks the hub to mail a one-time code. Throws the mapped hub error.
    static QCoro::Task<> sendOtp(QString identifier);
    // Whether the status is the hub's refusal of the code itself (wrong, expired, malformed):
    // every 4xx but a time-out (408) and too many tries (429), which are not the user's mistake.
    static bool refusesOtp(int status);
    // True when the hub accepted the code and the sign-in (with a non-empty token) is stored;
    // false when the hub refused the code itself (refusesOtp) or answered without a token.
    // Throws the mapped hub error for any other refusal (too many tries, a hub out of order), and
    // on a network failure or a malformed answer. When storing the sign-in or the owner check of the synchronised data
    // fails, the sign-in is taken back (the state before it, in memory and stored) and the
    // failure is thrown: a sign-in never stands while its caller is told it failed.
    static QCoro::Task<bool> verifyOtp(QString identifier, QString otp);
    // Brings the e-mail, name and scheduled deletion in line with the hub. Never throws. An
    // answer without "name" and "email" (null says "none") is not the user's record and changes
    // nothing. The request is aborted when owner (the screen that waits for it) goes first.
    static QCoro::Task<> refreshMe(QObject *owner = nullptr);
    // Throws the mapped hub error or MembershipFormatError (also for an answer without
    // "belongs_to_organization", or a member's without "organization"). The request is aborted
    // when owner goes first; the fetch then throws NetworkError.
    static QCoro::Task<FernioMembership> fetchMembership(QObject *owner = nullptr);
    // Throws the mapped hub error.
    static QCoro::Task<> updateName(QString name);
    // The avatar URL the hub reports, if any. Throws the mapped hub error. An upload: it fails
    // only on a stall (HubRequest::makeTransfer), onProgress told of each step.
    static QCoro::Task<std::optional<QString>> uploadAvatar(QByteArray bytes, QString fileName,
                                                            std::function<void(const HttpProgress &)> onProgress = {});
    // base URL + "/api/profile/avatar/" + the user id; none without a user id.
    static std::optional<QString> myAvatarUrl();
    // The deletion time the hub scheduled, if it named one. Throws AccountDeletionException or the
    // mapped hub error.
    static QCoro::Task<std::optional<QDateTime>> scheduleDeletion();
    // Throws the mapped hub error.
    static QCoro::Task<> cancelDeletion();
    // Signs out: asks the hub to stop the upstream registrations and notifies it (together at
    // most 10 s), clears the state, removes the stored keys, purges the synchronised SIP data,
    // then raises authRevision. Always completes signed out; never throws. A call while a
    // sign-out runs waits for that one to end instead of starting another.
    static QCoro::Task<> logout();

    // A step that sign-out and a sign-in as another hub user run before they purge the
    // synchronised SIP data: whoever registered those accounts with the SIP stack drops the
    // registrations there, so none is left standing for an account the purge deletes.
    using PurgeStep = std::function<QCoro::Task<>()>;
    // Adds the step for as long as owner lives.
    static void addBeforeSyncedDataPurge(QObject *owner, PurgeStep step);
    // Runs the steps one after the other, in the order added; a failing step is logged and the
    // others still run. Never throws.
    static QCoro::Task<> runBeforeSyncedDataPurge();

    // How long sign-out waits for the hub's answers: its request to stop the upstream
    // registrations and its notification share this one limit, the former taking at most
    // pushDisableTimeoutMs of it.
    static constexpr int logoutRequestTimeoutMs = 10000;
    static constexpr int pushDisableTimeoutMs = 4000;

    // A source of a push token for the sign-out notification.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    // What signing in and out must do in the layers above sign-in: the push tokens the sign-out
    // sends, the hub's upstream registrations it stops first, and the synchronised SIP data it
    // purges (and a sign-in checks the owner of). The library that owns them installs them once,
    // at start-up; an empty member does nothing (no token, nothing to stop or purge).
    struct AccountHooks {
        TokenSource deviceToken;
        TokenSource voipToken;
        // Asks the hub to stop the upstream registrations, within the time limit given in ms.
        std::function<QCoro::Task<>(int)> stopUpstream;
        // After a sign-in is stored, with the signed-in user's id; a throw takes the sign-in back.
        std::function<QCoro::Task<>(std::optional<qint64>)> checkOwnerAfterSignIn;
        // After sign-out has cleared the state and the stored keys.
        std::function<QCoro::Task<>()> purgeAfterSignOut;
    };
    static void installAccountHooks(AccountHooks hooks);

    // Test control: replaces the device and VoIP push token sources (empty functions restore the
    // installed ones).
    static void setLogoutTokenSourcesForTests(TokenSource device, TokenSource voip);

    // Test control: signed out, and no GET of an earlier test still shared.
    static void resetForTests();
    static void setStateForTests(std::optional<QString> token, std::optional<qint64> userId = {},
                                 std::optional<QString> name = {}, std::optional<QString> email = {});
};
