#pragma once

#include <QString>

// The two state sets of the SIP engine. Values are compared by identity only; nothing stores or
// compares their position. Each value has a bare name ("confirmed") and a text form for log
// lines ("CallState.confirmed").

enum class CallState { none, calling, ringing, confirmed, ended, failed };
enum class RegistrationState { none, registering, registered, unregistering, unregistered, failed };

QString valueName(CallState state);
QString valueName(RegistrationState state);
QString textForm(CallState state);
QString textForm(RegistrationState state);
