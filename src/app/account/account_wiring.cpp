#include "app/account/account_wiring.h"

#include "app/account/synced_data_purge.h"
#include "auth/hub_account.h"
#include "chat/services/push_notification_service.h"
#include "sip/voip_push_service.h"

namespace {

QCoro::Task<std::optional<QString>> deviceToken() { co_return co_await PushNotificationService::currentToken(); }

QCoro::Task<std::optional<QString>> voipToken() { co_return VoipPushService::getToken(); }

QCoro::Task<> purge(AuthSession &session)
{
    co_await SyncedDataPurge::run(session, QStringLiteral("logout"), std::nullopt, std::nullopt);
}

} // namespace

void AccountWiring::install(HubAccount &account)
{
    AuthSession &session = account.session();
    account.setPushTokenSources(deviceToken, voipToken);
    // The hub stops registering the user's accounts upstream while it still takes the sign-in.
    session.signingOut.connect(&session, VoipPushService::disableAtHub);
    // The synchronised SIP data belongs to one hub user: a sign-in as another purges it first, and
    // a failure of that takes the sign-in back.
    session.signedIn.connect(&session, [&session](std::optional<qint64> userId) {
        return SyncedDataPurge::reconcileOwnerOnLogin(session, userId);
    });
    session.signedOut.connect(&session, [&session] { return purge(session); });
}
