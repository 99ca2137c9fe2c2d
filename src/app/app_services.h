#pragma once

#include "auth/auth_session.h"
#include "auth/hub_account.h"
#include "hub/hub_client.h"

#include <QString>

// What a signed-in client shares, made once by main before the window and handed to start-up and
// the shell, which hand each screen's logic what it uses: the signed-in session, the hub client
// that sends with its token, and the account operations. While it lives, the static names that
// callers not handed these objects yet still use (AuthService::isAuthenticated, HubRequest::send)
// lead to them.
class AppServices {
public:
    // hubBaseUrl: Brand::hubBaseUrl() in the application.
    explicit AppServices(QString hubBaseUrl);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    AuthSession &session() { return m_session; }
    HubClient &hub() { return m_hub; }
    HubAccount &account() { return m_account; }

private:
    AuthSession m_session;
    HubClient m_hub;
    HubAccount m_account;
    HubAccount *m_before;
};
