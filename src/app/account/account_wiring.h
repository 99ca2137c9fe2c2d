#pragma once

// Hands sign-in what signing in and out must do here, above it: the push tokens the sign-out
// sends, stopping the hub's upstream registrations, and the synchronised SIP data's owner check
// and purge. Installed once at start-up (and by tests that sign in or out).
namespace AccountWiring {

void install();

} // namespace AccountWiring
