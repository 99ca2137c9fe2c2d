#include "auth/auth_service.h"

#include "auth/hub_account.h"
#include "core/brand/brand.h"
#include "hub/hub_client.h"

#include <utility>

namespace {

// Nobody signed in, over the build's hub: what the names lead to until start-up makes its own.
struct OwnAccount {
    AuthSession session;
    HubClient hub{Brand::hubBaseUrl(), session};
    HubAccount account{hub, session};
};

HubAccount *&usedAccount()
{
    static HubAccount *account = nullptr;
    return account;
}

} // namespace

HubAccount &AuthService::account()
{
    if (HubAccount *account = usedAccount()) {
        return *account;
    }
    // Kept to the process's end: a sign-out may still be on its way then.
    static auto *own = new OwnAccount();
    return own->account;
}

AuthSession &AuthService::session() { return account().session(); }

HubAccount *AuthService::use(HubAccount *account)
{
    HubRequest::useDefaultClient(account ? &account->hub() : nullptr);
    return std::exchange(usedAccount(), account);
}

QCoro::Task<FernioMembership> AuthService::fetchMembership(QObject *owner) { return account().fetchMembership(owner); }

std::optional<QString> AuthService::myAvatarUrl() { return account().myAvatarUrl(); }
