#pragma once

class HubAccount;

// What signing in and out must do here, above sign-in, connected to the session's turns: the
// push tokens the sign-out sends, stopping the hub's upstream registrations before it, and the
// synchronised SIP data's owner check after a sign-in and its purge after sign-out. Connected once
// at start-up (and by tests that sign in or out), for the account's session's life.
namespace AccountWiring {

void install(HubAccount &account);

} // namespace AccountWiring
