#pragma once

#include <QString>
#include <QStringList>

namespace SipPeers {

// The SIPp scenarios of calls whose audio an RtpPeer carries (its port and key given as
// [rtp_port] and [srtp_key], RtpPeer::sippKeys), beside those of sipp_scenarios.cpp: the XML
// text, "" for an unknown name.
//
// Callers, each with the offer it names ("uac_media_plain": RTP/AVP; "uac_media_savp": RTP/SAVP
// with a crypto line; "uac_media_avp_crypto": RTP/AVP with a crypto line, SRTP if the callee
// wants it), of PCMU, PCMA and telephone-event: each takes a 200 (ACK, then the callee's BYE)
// or a 488 refusal (ACK).
//
// Callees, answering each INVITE as a peer of that kind answers its offer: "uas_media_plain"
// takes RTP/AVP only (plain, a crypto line left aside) and refuses RTP/SAVP with 488;
// "uas_media_savp" takes RTP/SAVP only and refuses anything else with 488; "uas_media_srtp_on_request"
// takes every offer in its own profile: SRTP where it carries the suite, plain otherwise;
// "uas_media_declined" answers with the audio stream declined (port 0), "uas_media_inactive" with
// it inactive. The callee waits for the caller's BYE.
QString sippMediaScenario(const QString &name);
QStringList sippMediaScenarioNames();

} // namespace SipPeers
