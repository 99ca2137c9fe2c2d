#pragma once

#include <QString>
#include <QStringList>

namespace SipPeers {
// The SIPp scenarios of calls whose caller's agent ends during the call (its successor sends the
// BYE), beside those of sipp_scenarios.cpp: the XML text, "" for an unknown name.
QString sippDialogScenario(const QString &name);
QStringList sippDialogScenarioNames();
} // namespace SipPeers
