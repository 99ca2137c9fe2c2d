/*
 * Holds the built-in SIPp scenarios as XML text and finds a scenario of the whole set by name.
 * Some are complete texts; the callers that share an INVITE are put together from common
 * fragments. sippScenario() passes names it does not know to the dialog and media scenarios, which
 * in turn cut their parts out of the built-in ones through sippScenarioSteps(). That circle ends
 * because the names they ask for are answered here directly. Since those parts are located by
 * exact text, the wording and indentation of the XML matter beyond SIPp itself.
 */
#include "sip_peers/sipp_scenarios.h"

#include "sip_peers/sipp_dialog_scenarios.h"
#include "sip_peers/sipp_media_scenarios.h"

#include <QMap>

namespace SipPeers {

namespace {

// Answers one INVITE with 486 Busy Here.
const char *const uasBusy = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uas busy">
  <recv request="INVITE" crlf="true" />
  <send>
    <![CDATA[
      SIP/2.0 100 Trying
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      SIP/2.0 486 Busy Here
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <recv request="ACK" />
</scenario>
)XML";

// Answers one INVITE with 180 and 200 (PCMU), then waits for the BYE.
const char *const uasAnswer = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uas answer">
  <recv request="INVITE" crlf="true" />
  <send>
    <![CDATA[
      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK" crlf="true" />
  <recv request="BYE" timeout="60000" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

// A registrar that takes one REGISTER without a challenge.
const char *const uasRegister = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uas register">
  <recv request="REGISTER" crlf="true" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:];expires=3600
      Expires: 3600
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

// The opening of the callers that ring the user given with -s. Its From tag and [call_id] come
// back in the ACK and CANCEL fragments and must stay the same there, as they tie the requests to
// one call. The m= and a=rtpmap lines are what the media scenarios replace, so their text and
// six-space indent have to match the string searched for there.
const char *const inviteRequest = R"XML(
  <send retrans="500">
    <![CDATA[
      INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "SIPp Caller" <sip:0312345678@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:0312345678@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
)XML";

// Both are optional, so a callee may answer without ringing. SIPp needs a mandatory receive after
// optional ones, which the code that uses this fragment adds.
const char *const provisional = R"XML(
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
)XML";

// The ACK of a 200. It goes to the callee's Contact ([next_url]) along the recorded route
// ([routes]), and SIPp knows both only if the receive of the 200 had rrs="true". [last_To:] brings
// in the callee's tag.
const char *const ackRequest = R"XML(
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      [last_Via:]
      From: "SIPp Caller" <sip:0312345678@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      [routes]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)XML";

// The ACK of a refusal or of a cancelled call. Unlike that of a 200 it repeats the INVITE's
// request URI and uses no recorded route, because it belongs to the INVITE's own transaction. The
// To is copied from the answer for its tag.
const char *const ackFailure = R"XML(
  <send>
    <![CDATA[
      ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: "SIPp Caller" <sip:0312345678@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      [last_To:]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)XML";

// Opens the scenario element without closing it: the functions that use it add "</scenario>" at
// their end, which sippScenarioSteps() also looks for.
QString header(const char *name)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"%1\">\n")
        .arg(QLatin1String(name));
}

// Calls, waits for the answer, then for the callee's BYE.
QString uacAnswered()
{
    // The rrs="true" on the 200 makes SIPp keep the Record-Route and Contact that the ACK after it
    // uses. This receive is also where the media callers insert their optional 488, so its opening
    // text should stay as it is.
    return header("uac answered") + QLatin1String(inviteRequest) + QLatin1String(provisional)
           + QStringLiteral("  <recv response=\"200\" rrs=\"true\" timeout=\"20000\" />\n") + QLatin1String(ackRequest)
           + QStringLiteral(R"XML(
  <recv request="BYE" timeout="20000" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML");
}

// Calls and expects the callee to refuse with that final code (603: declined).
QString uacRefused(const char *name, int code)
{
    // The code is put into the receive step alone. Another final answer, a 200 for example, is
    // unexpected to SIPp and fails the call, which shows in the exit code.
    return header(name) + QLatin1String(inviteRequest) + QLatin1String(provisional)
           + QStringLiteral("  <recv response=\"%1\" timeout=\"20000\" />\n").arg(code) + QLatin1String(ackFailure)
           + QStringLiteral("</scenario>\n");
}

// Calls, lets it ring, then cancels: a missed call.
QString uacCancel()
{
    // The 180 is mandatory here, unlike in the shared fragment, so that the CANCEL goes out only
    // once the callee rings. A CANCEL must carry the branch of its INVITE: [branch-3] counts three
    // steps back, from the CANCEL (step 3) over the 180 and the 100 to the INVITE (step 0). A step
    // added in between changes that number. The 200 answers the CANCEL, the 487 the INVITE, and
    // the 487 needs the ACK.
    return header("uac cancel") + QLatin1String(inviteRequest) + QStringLiteral(R"XML(
  <recv response="100" optional="true" />
  <recv response="180" timeout="20000" />
  <send>
    <![CDATA[
      CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]
      From: "SIPp Caller" <sip:0312345678@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 CANCEL
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <recv response="487" timeout="20000" />
)XML") + QLatin1String(ackFailure)
           + QStringLiteral("</scenario>\n");
}

// Registers with digest authentication: REGISTER, 401, REGISTER with credentials (-au, -ap), 200.
const char *const uacRegisterDigest = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uac register digest">
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Expires: 3600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true" />
  <send retrans="500">
    <![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:[service]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:[service]@[local_ip]:[local_port]>
      [authentication]
      Expires: 3600
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
)XML";

// Calls "4000" with digest authentication: INVITE, 407, ACK, INVITE with credentials, 200, ACK,
// then BYE at once.
const char *const uacInviteDigest = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uac invite digest">
  <send retrans="500">
    <![CDATA[
      INVITE sip:4000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:4000@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: <sip:[service]@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="407" auth="true" />
  <send>
    <![CDATA[
      ACK sip:4000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:4000@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      INVITE sip:4000@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:4000@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 2 INVITE
      Contact: <sip:[service]@[local_ip]:[local_port]>
      [authentication]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true" />
  <recv response="180" optional="true" />
  <recv response="200" rrs="true" />
  <send>
    <![CDATA[
      ACK [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:4000@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      [routes]
      CSeq: 2 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:[service]@[remote_ip]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:4000@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      [routes]
      CSeq: 3 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
</scenario>
)XML";

// Answers calls with 200 (PCMU) and takes the caller's BYE, for as many calls as asked.
const char *const uasAnswerHungUp = R"XML(<?xml version="1.0" encoding="UTF-8" ?>
<scenario name="uas answer hung up">
  <recv request="INVITE" crlf="true" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Record-Route:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK" />
  <recv request="BYE" />
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
</scenario>
)XML";

} // namespace

// Kept by hand beside the branches of sippScenario(): a new scenario needs an entry here and a
// branch there, or an entry in the lists of the dialog or media scenarios.
QStringList sippScenarioNames()
{
    const QStringList names{
        QStringLiteral("uas_busy"),          QStringLiteral("uas_answer"),        QStringLiteral("uas_register"),
        QStringLiteral("uac_answered"),      QStringLiteral("uac_declined"),      QStringLiteral("uac_refused_488"),
        QStringLiteral("uac_busy"),          QStringLiteral("uac_cancel"),        QStringLiteral("uac_register_digest"),
        QStringLiteral("uac_invite_digest"), QStringLiteral("uas_answer_hung_up")};
    return names + QStringList{QStringLiteral("uac_register_device")} + sippDialogScenarioNames()
           + sippMediaScenarioNames();
}

// Gives what stands between the opening and the closing scenario tag, so that steps can be placed
// in another scenario. For "uas_busy" that is the text from the line break before the INVITE's
// receive to the one after the ACK's.
QString sippScenarioSteps(const QString &name)
{
    const QString scenario = sippScenario(name);
    // The search for ">" has to begin at the scenario tag, as the XML declaration before it ends
    // in one too.
    const qsizetype open = scenario.indexOf(QLatin1String("<scenario"));
    const qsizetype start = scenario.indexOf(QLatin1Char('>'), open) + 1;
    // For an unknown name the text is empty and so is the result; callers that then search it for
    // a step find nothing.
    return scenario.mid(start, scenario.lastIndexOf(QLatin1String("</scenario>")) - start);
}

// Returns the complete XML, or "" for an unknown name, which SippPeer::run() takes as a failure to
// start.
QString sippScenario(const QString &name)
{
    // Sends 100 and then 486. The media scenarios reuse the second send and the ACK for their 488,
    // so the order of the two sends matters.
    if (name == QLatin1String("uas_busy")) {
        return QString::fromUtf8(uasBusy);
    }
    // The dialog scenarios cut this one at three places: the "<send retrans=" of the 200, the
    // receive of the BYE, and the first plain "<send>" after it. The 180 before them is a plain
    // "<send>" as well, which is why that last search starts at the BYE.
    if (name == QLatin1String("uas_answer")) {
        return QString::fromUtf8(uasAnswer);
    }
    // The answer repeats the Contact of the REGISTER with expires=3600 added, so the agent finds
    // its own binding in it.
    if (name == QLatin1String("uas_register")) {
        return QString::fromUtf8(uasRegister);
    }
    // The receive of the 401 has auth="true", which makes SIPp keep the challenge;
    // [authentication] in the second REGISTER is computed from it with the -au and -ap given as
    // extra arguments. The CSeq rises from 1 to 2 under the same Call-ID.
    if (name == QLatin1String("uac_register_digest")) {
        return QString::fromUtf8(uacRegisterDigest);
    }
    // The same, each call one more device of the user, bound as devices bind: a contact of its
    // own with a +sip.instance (some 126 bytes, as the agent's). Run with -m N for N devices.
    if (name == QLatin1String("uac_register_device")) {
        // The Contact stands in both REGISTERs and replace() changes both, so the request with
        // credentials binds the same device as the challenged one. [call_number] makes the calls
        // differ: call 7 registers device=7 with an instance ending in 000000007.
        return QString::fromUtf8(uacRegisterDigest)
            .replace(QLatin1String("uac register digest"), QLatin1String("uac register device"))
            .replace(
                QLatin1String("Contact: <sip:[service]@[local_ip]:[local_port]>"),
                QLatin1String("Contact: <sip:[service]@[local_ip]:[local_port];transport=udp;device=[call_number]>"
                              ";+sip.instance=\"<urn:uuid:5f0c6d1e-7a2b-4c3d-9e8f-00000000[call_number]>\";reg-id=1"));
    }
    // Here -s names the caller, not the callee as in the other calls: the callee is fixed to 4000
    // and [service] stands in From and Contact. The CSeq is 1 for the first INVITE and the ACK of
    // its 407, 2 for the INVITE with credentials and the ACK of its 200, and 3 for the BYE.
    if (name == QLatin1String("uac_invite_digest")) {
        return QString::fromUtf8(uacInviteDigest);
    }
    // Its first "<send>" is the 200 with the SDP, with no 180 before it. The media callees rely on
    // that when they cut the scenario there and put their own audio in. How many calls it serves
    // is set by SIPp's -m, not by the XML.
    if (name == QLatin1String("uas_answer_hung_up")) {
        return QString::fromUtf8(uasAnswerHungUp);
    }
    // Also the base of the media callers, which change its audio and add the branch for a 488.
    if (name == QLatin1String("uac_answered")) {
        return uacAnswered();
    }
    // The media callers take the ACK at its end for their own refusals, so that has to remain its
    // last plain "<send>".
    if (name == QLatin1String("uac_declined")) {
        return uacRefused("uac declined", 603);
    }
    if (name == QLatin1String("uac_busy")) {
        return uacRefused("uac busy", 486);
    }
    // Refused as not acceptable (no media the callee takes).
    if (name == QLatin1String("uac_refused_488")) {
        return uacRefused("uac refused 488", 488);
    }
    if (name == QLatin1String("uac_cancel")) {
        return uacCancel();
    }
    // An empty text means that the name is not a dialog scenario, and the search goes on. Building
    // one calls back into this function for "uas_answer" or "uas_register", which return above.
    if (const QString dialog = sippDialogScenario(name); !dialog.isEmpty()) {
        return dialog;
    }
    // The last place to look: its "" for an unknown name becomes the result here.
    return sippMediaScenario(name);
}

} // namespace SipPeers
