#include "sip/utils/sip_states.h"

QString valueName(CallState state)
{
    switch (state) {
    case CallState::none:
        return QStringLiteral("none");
    case CallState::calling:
        return QStringLiteral("calling");
    case CallState::ringing:
        return QStringLiteral("ringing");
    case CallState::confirmed:
        return QStringLiteral("confirmed");
    case CallState::ended:
        return QStringLiteral("ended");
    case CallState::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("none");
}

QString valueName(RegistrationState state)
{
    switch (state) {
    case RegistrationState::none:
        return QStringLiteral("none");
    case RegistrationState::registering:
        return QStringLiteral("registering");
    case RegistrationState::registered:
        return QStringLiteral("registered");
    case RegistrationState::unregistering:
        return QStringLiteral("unregistering");
    case RegistrationState::unregistered:
        return QStringLiteral("unregistered");
    case RegistrationState::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("none");
}

QString textForm(CallState state) { return QStringLiteral("CallState.") + valueName(state); }

QString textForm(RegistrationState state) { return QStringLiteral("RegistrationState.") + valueName(state); }
