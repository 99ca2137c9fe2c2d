#pragma once

#include "platform/secure_store.h"

// The OS credential store through QtKeychain (Secret Service on Linux). The insecure plain-text
// fallback of the library stays off.
class KeychainStore : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
};
