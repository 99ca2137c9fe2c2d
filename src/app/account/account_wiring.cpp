#include "app/account/account_wiring.h"

#include "app/account/synced_data_purge.h"
#include "auth/auth_service.h"
#include "chat/services/push_notification_service.h"
#include "sip/voip_push_service.h"

namespace {

QCoro::Task<std::optional<QString>> deviceToken() { co_return co_await PushNotificationService::currentToken(); }

QCoro::Task<std::optional<QString>> voipToken() { co_return VoipPushService::getToken(); }

QCoro::Task<> purge() { co_await SyncedDataPurge::run(QStringLiteral("logout"), std::nullopt, std::nullopt); }

} // namespace

void AccountWiring::install()
{
    AuthService::installAccountHooks(
        {deviceToken, voipToken, VoipPushService::disableAtHub, SyncedDataPurge::reconcileOwnerOnLogin, purge});
}
