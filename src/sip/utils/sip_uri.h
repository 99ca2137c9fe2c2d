#pragma once

#include "core/sip_text/sip_from_text.h"
#include "platform/sip_channel_contract.h"
#include "sip/utils/sip_states.h"

#include <QString>

#include <functional>
#include <optional>

// Reading the texts the SIP stack hands over (a caller's From header value, the host of a SIP
// URI), the dial-string rule for destinations, and the two labels of the active call card.
// Pure functions: no state, no logging, never throw.

// The host part of a SIP URI ("sip:" removed, the part after "@" up to ";" and ":", trimmed),
// in the case in which it is written; none without "@" or for an empty host.
std::optional<QString> hostFromSipUri(const std::optional<QString> &uri);

// isDialString (digits, "*", "#" and "+" only) is the SIP channel's own rule for destinations,
// declared with the channel contract that this header includes.
// The Japanese sentence shown when a destination is not a dial string.
QString invalidDialStringMessage();

// The name shown on the active call card and in the call banner: the caller's display name when
// a From text is known, else the room name of a room call, else the dialled text.
QString activeCallPeerName(const QString &from, const QString &dialled, bool isRoomCall, const QString &roomName);

// The status line of the active call card.
QString activeCallLabel(const std::function<QString(int)> &formatDuration, bool connecting, bool onHold, int seconds,
                        CallState state);
