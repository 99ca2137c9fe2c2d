#include "kiosk/kiosk_controller.h"

#include "platform/secure_store.h"

KioskController::KioskController(KioskIdentity identity) : m_identity(identity) {}

QCoro::Task<bool> KioskController::isActive() const
{
    const auto value = co_await SecureStore::instance().read(QStringLiteral("kiosk_active"));
    co_return value.has_value() && *value == QLatin1String("1");
}
