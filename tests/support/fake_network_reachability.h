#pragma once

#include "platform/network_reachability.h"

// A reachability source a test drives: report() sets the kinds and tells the listeners.
class FakeNetworkReachability : public NetworkReachability {
public:
    QStringList kinds() const override { return m_kinds; }
    void report(const QStringList &kinds)
    {
        m_kinds = kinds;
        emit changed(kinds);
    }
    void fail(const QString &error) { emit failed(error); }

private:
    QStringList m_kinds{QStringLiteral("wifi")};
};
