#pragma once

#include <QString>
#include <QStringList>

namespace SipPeers {
// The XML text of a built-in SIPp scenario, "" for an unknown name.
QString sippScenario(const QString &name);
QStringList sippScenarioNames();
} // namespace SipPeers
