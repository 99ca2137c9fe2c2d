#include "app/account/synced_data_purge.h"

#include "auth/auth_session.h"
#include "core/log/debug_logger.h"
#include "sip/account_repository.h"
#include "sip/sip_registration_status.h"
#include "sip/voip_push_service.h"

#include <exception>

namespace {
QString ownerText(const std::optional<qint64> &owner) { return owner ? QString::number(*owner) : QStringLiteral("-"); }
} // namespace

namespace SyncedDataPurge {

QCoro::Task<int> run(AuthSession &session, QString reason, std::optional<qint64> prevOwner,
                     std::optional<qint64> newOwner)
{
    // What the purge deletes must not stay registered with the SIP stack.
    co_await session.runBeforeSyncedDataPurge();
    std::exception_ptr failure;
    int purged = 0;
    try {
        purged = co_await AccountRepository::purgeSyncedData();
    } catch (...) {
        failure = std::current_exception();
    }
    SipRegistrationStatus::clearOrg();
    try {
        co_await VoipPushService::clearStoredExtension();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    DebugLogger::instance().log(QStringLiteral("purgeSyncedData: reason=") + reason + QStringLiteral(" prevOwner=")
                                + ownerText(prevOwner) + QStringLiteral(" newOwner=") + ownerText(newOwner)
                                + QStringLiteral(" purgedAccounts=") + QString::number(purged));
    co_return purged;
}

QCoro::Task<> reconcileOwnerOnLogin(AuthSession &session, std::optional<qint64> userId)
{
    const std::optional<qint64> owner = co_await AccountRepository::loadSyncedUserId();
    if (owner && owner != userId) {
        auto purge = run(session, QStringLiteral("owner-mismatch"), owner, userId);
        co_await std::move(purge);
    }
    co_await AccountRepository::saveSyncedUserId(userId);
}

} // namespace SyncedDataPurge
