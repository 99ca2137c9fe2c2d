/*
 * Returns the stored device identity or creates one; the write is awaited before the return, so
 * when it throws no identity is handed out.
 */
#include "kiosk/kiosk_identity.h"

#include "platform/secure_store.h"

#include <QUuid>

QCoro::Task<QString> KioskIdentity::deviceUid() const
{
    auto &store = SecureStore::instance();
    const auto stored = co_await store.read(deviceUidKey);
    if (stored && !stored->isEmpty()) {
        const QString uid = *stored;
        co_return uid;
    }
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    co_await store.write(deviceUidKey, uid);
    co_return uid;
}
