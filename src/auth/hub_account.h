#pragma once

#include "auth/auth_session.h"
#include "auth/fernio_membership.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class HubClient;
class OneShotEvent;
class QObject;
struct HttpProgress;

// The user's own account at the hub, for one session over one hub client: the existence check
// and the two one-time-code steps of sign-in, the profile, the membership, the account deletion
// and sign-out. Start-up makes one (AppServices) and hands it to the screens that sign in and
// show the account. The conventions of the requests are the hub client's.
//
// Each operation that writes the held state remembers the sign-in generation it started under and
// drops its write when a sign-out or another sign-in came in between.
class HubAccount {
public:
    HubAccount(HubClient &hub, AuthSession &session);
    ~HubAccount();
    HubAccount(const HubAccount &) = delete;
    HubAccount &operator=(const HubAccount &) = delete;

    AuthSession &session() { return m_session; }
    const AuthSession &session() const { return m_session; }
    HubClient &hub() { return m_hub; }

    // How long sign-out waits for each push token.
    static constexpr int logoutTokenTimeoutMs = 3000;
    // How long sign-out waits for the hub's answers: its request to stop the upstream
    // registrations (AuthSession::signingOut) and its notification share this one limit, the
    // former taking at most pushDisableTimeoutMs of it.
    static constexpr int logoutRequestTimeoutMs = 10000;
    static constexpr int pushDisableTimeoutMs = 4000;

    // Whether the hub has an account for the address (trimmed and lower-cased for the query).
    // Throws the mapped hub error.
    QCoro::Task<bool> userExists(QString email);
    // Asks the hub to mail a one-time code. Throws the mapped hub error.
    QCoro::Task<> sendOtp(QString identifier);
    // Whether the status is the hub's refusal of the code itself (wrong, expired, malformed):
    // every 4xx but a time-out (408) and too many tries (429), which are not the user's mistake.
    static bool refusesOtp(int status);
    // True when the hub accepted the code and the sign-in (with a non-empty token) is stored;
    // false when the hub refused the code itself (refusesOtp) or answered without a token.
    // Throws the mapped hub error for any other refusal (too many tries, a hub out of order), and
    // on a network failure or a malformed answer. When storing the sign-in or a slot of
    // AuthSession::signedIn (the owner check of the synchronised data) fails, the sign-in is taken
    // back (the state before it, in memory and stored) and the failure is thrown: a sign-in never
    // stands while its caller is told it failed.
    QCoro::Task<bool> verifyOtp(QString identifier, QString otp);
    // Brings the e-mail, name and scheduled deletion in line with the hub. Never throws. An
    // answer without "name" and "email" (null says "none") is not the user's record and changes
    // nothing. The request is aborted when owner (the screen that waits for it) goes first.
    QCoro::Task<> refreshMe(QObject *owner = nullptr);
    // Throws the mapped hub error or MembershipFormatError (also for an answer without
    // "belongs_to_organization", or a member's without "organization"). The request is aborted
    // when owner goes first; the fetch then throws NetworkError.
    QCoro::Task<FernioMembership> fetchMembership(QObject *owner = nullptr);
    // Throws the mapped hub error.
    QCoro::Task<> updateName(QString name);
    // The avatar URL the hub reports, if any. Throws the mapped hub error. An upload: it fails
    // only on a stall (HubRequest::makeTransfer), onProgress told of each step.
    QCoro::Task<std::optional<QString>> uploadAvatar(QByteArray bytes, QString fileName,
                                                     std::function<void(const HttpProgress &)> onProgress = {});
    // base URL + "/api/profile/avatar/" + the user id; none without a user id.
    std::optional<QString> myAvatarUrl() const;
    // The deletion time the hub scheduled, if it named one. Throws AccountDeletionException or the
    // mapped hub error.
    QCoro::Task<std::optional<QDateTime>> scheduleDeletion();
    // Throws the mapped hub error.
    QCoro::Task<> cancelDeletion();
    // Signs out: asks the hub to stop the upstream registrations (AuthSession::signingOut) and
    // notifies it (together at most 10 s), clears the state, removes the stored keys, purges the
    // synchronised SIP data (AuthSession::signedOut), then raises authRevision. Always completes
    // signed out; never throws. A call while a sign-out runs waits for that one to end instead of
    // starting another.
    QCoro::Task<> logout();

    // A source of a push token for the sign-out notification.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    // The push tokens the sign-out notification carries; an empty source gives none.
    void setPushTokenSources(TokenSource device, TokenSource voip);

private:
    bool stillSameSignIn(quint64 generation, const char *operation) const;
    QCoro::Task<> rollBackSignIn(AuthState before);
    QCoro::Task<> notifyHubLogout();
    QCoro::Task<> logoutSteps();

    HubClient &m_hub;
    AuthSession &m_session;
    TokenSource m_deviceToken;
    TokenSource m_voipToken;
    // The sign-out in progress, which a second request joins.
    std::shared_ptr<OneShotEvent> m_runningLogout;
};
