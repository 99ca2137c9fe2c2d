#pragma once

#include "auth/auth_session.h"
#include "auth/fernio_membership.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class HubAccount;
class QObject;

// The static names of the user's sign-in to the hub, for the callers deep in the services and
// screens that are not handed the session yet: each leads to the signed-in session and the account
// operations start-up made (AppServices), or a test made (TestSession). What is handed them uses
// AuthSession and HubAccount directly.
class AuthService {
public:
    AuthService() = delete;

    // The session and account operations the names lead to. Until start-up (or a test) makes its
    // own, a session of the process's own with nobody signed in, over Brand::hubBaseUrl().
    static AuthSession &session();
    static HubAccount &account();
    // Makes the names lead to account, its session and its hub client (HubRequest::defaultClient);
    // nullptr: back to the process's own. Returns the one before.
    static HubAccount *use(HubAccount *account);

    static const std::optional<QString> &token() { return session().token(); }
    static std::optional<qint64> userId() { return session().userId(); }
    static std::optional<QString> userName() { return session().userName(); }
    // The one rule for being signed in: a token is held and it is not empty.
    static bool isAuthenticated() { return session().isAuthenticated(); }
    static Counter &authRevision() { return session().authRevision(); }
    static quint64 signInGeneration() { return session().signInGeneration(); }

    static QCoro::Task<FernioMembership> fetchMembership(QObject *owner = nullptr);
    static std::optional<QString> myAvatarUrl();
};
