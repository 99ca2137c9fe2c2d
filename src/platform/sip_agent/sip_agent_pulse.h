#pragma once

struct _MSFactory;

// The agent's own PulseAudio driver for the stack's media (the protocol PulseAudio and PipeWire's
// pipewire-pulse both speak), in place of the stack's. The stack's driver keeps one connection to
// the sound server for the whole process, made when the stack starts: when the server is not
// there yet it never connects later, when it dies the connection stays dead, and its streams then
// send nothing and play the call-end tone into a dead device (a crash). Here the listings of the
// devices keep a connection while the server is there and connect anew when it is not, and every
// stream makes a connection of its own: a server that starts late is found by the next listing,
// one that comes back serves the next stream, and a stream that loses its server goes on as
// silence (the far end still gets its packets) and is counted as lost.
namespace SipAgentPulse {

// The driver's name in the device ids of the stack ("<driver> <type>: <device>").
inline constexpr const char *driverName = "PulseServer";

// Replaces the stack's PulseAudio driver in the factory of a core that was just made; the devices
// are listed anew (a look at the server) with every reload of the stack's sound devices.
void install(_MSFactory *factory);

// How many streams of this driver have lost their sound server (or could not open) since the
// process started: the agent compares it before and after to learn that a call lost its audio.
int lostStreams();

} // namespace SipAgentPulse
