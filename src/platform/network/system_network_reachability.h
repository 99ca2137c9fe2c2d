#pragma once

#include "platform/network_reachability.h"

// The operating system's reachability through Qt's network information.
class SystemNetworkReachability : public NetworkReachability {
    Q_OBJECT
    Q_PROPERTY(bool hasBackend READ hasBackend CONSTANT)
public:
    explicit SystemNetworkReachability(QObject *parent = nullptr);
    QStringList kinds() const override;
    // True when a backend of Qt's network information was loaded.
    bool hasBackend() const { return m_hasBackend; }

private:
    bool m_hasBackend = false;
};
