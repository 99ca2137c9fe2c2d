#pragma once

#include <QString>
#include <QStringList>

namespace SipPeers {
// The XML text of a built-in SIPp scenario, "" for an unknown name.
QString sippScenario(const QString &name);
QStringList sippScenarioNames();
// What stands between the opening and closing tags of a built-in scenario: its steps, to be
// composed into another.
QString sippScenarioSteps(const QString &name);
} // namespace SipPeers
