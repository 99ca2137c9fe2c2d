/*
 * Supplies the bare names and the log texts of call and registration states. Each of the two enums
 * has one table, and its valueName and textForm overloads both read from it. A state added to an
 * enum needs a row in its table as well.
 */
#include "sip/utils/sip_states.h"

#include "base/enum_names.h"

namespace {
const EnumNames<CallState> callStateNames("CallState", {{CallState::none, "none"},
                                                        {CallState::calling, "calling"},
                                                        {CallState::ringing, "ringing"},
                                                        {CallState::confirmed, "confirmed"},
                                                        {CallState::ended, "ended"},
                                                        {CallState::failed, "failed"}});
const EnumNames<RegistrationState> registrationStateNames("RegistrationState",
                                                          {{RegistrationState::none, "none"},
                                                           {RegistrationState::registering, "registering"},
                                                           {RegistrationState::registered, "registered"},
                                                           {RegistrationState::unregistering, "unregistering"},
                                                           {RegistrationState::unregistered, "unregistered"},
                                                           {RegistrationState::failed, "failed"}});
} // namespace

QString valueName(CallState state) { return callStateNames.nameOf(state); }

QString valueName(RegistrationState state) { return registrationStateNames.nameOf(state); }

// "none" and "failed" exist in both enums, so their bare names do not tell which state is meant.
// The type name in front does, which makes this form the better one for a log line that may carry
// either.
QString textForm(CallState state) { return callStateNames.textForm(state); }

QString textForm(RegistrationState state) { return registrationStateNames.textForm(state); }
