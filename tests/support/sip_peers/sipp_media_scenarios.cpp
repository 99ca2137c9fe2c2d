/*
 * Builds the SIPp scenarios whose audio comes from outside SIPp, by cutting and editing the text
 * of the built-in ones. A caller is "uac_answered" with its audio lines swapped and a branch for a
 * refusal added; a callee is an INVITE step that notes what was offered, a chain of tests that
 * jump to labels, and one labelled block per possible answer. The pieces are found by exact text,
 * indentation included, so rewording a built-in scenario can leave an edit here without effect and
 * without an error.
 */
#include "sip_peers/sipp_media_scenarios.h"

#include "sip_peers/sipp_scenarios.h"

namespace SipPeers {

namespace {

// The audio of the built-in scenarios, replaced by the RtpPeer's.
const QString builtInMedia = QStringLiteral("m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000");

// The %1 is the line's tag: 1 in an offer, the offer's own tag in an answer. SIPp fills in
// [srtp_key] when it sends the message.
const QString cryptoLine = QStringLiteral("a=crypto:%1 AES_CM_128_HMAC_SHA1_80 inline:[srtp_key]");

// The lines are joined with the six-space indent of the built-in scenarios. The first has none of
// its own, since the text it replaces starts behind its indent. With "RTP/AVP", "0" and one rtpmap
// attribute this gives three lines: m=audio, a=rtpmap, a=sendrecv.
QString media(const QString &profile, const QString &payloads, const QStringList &attributes)
{
    return (QStringList{QStringLiteral("m=audio [rtp_port] ") + profile + QLatin1Char(' ') + payloads} + attributes
            + QStringList{QStringLiteral("a=sendrecv")})
        .join(QStringLiteral("\n      "));
}

// The profile and the crypto line are chosen separately, which allows RTP/AVP with a crypto line,
// an offer that leaves SRTP to the callee.
QString offer(const QString &profile, bool crypto)
{
    QStringList attributes{QStringLiteral("a=rtpmap:0 PCMU/8000"), QStringLiteral("a=rtpmap:8 PCMA/8000"),
                           QStringLiteral("a=rtpmap:101 telephone-event/8000"), QStringLiteral("a=fmtp:101 0-15")};
    if (crypto) {
        attributes << cryptoLine.arg(1);
    }
    return media(profile, QStringLiteral("0 8 101"), attributes);
}

// Answers in PCMU; with a crypto line for the tag of the offer's line of the suite.
QString answer(const QString &profile, bool crypto)
{
    QStringList attributes{QStringLiteral("a=rtpmap:0 PCMU/8000")};
    if (crypto) {
        // An SDP answer must repeat the tag of the crypto line it accepts. SIPp puts in the
        // variable that inviteOffered(true) sets, so a callee with such an answer has to be built
        // with crypto set.
        attributes << cryptoLine.arg(QStringLiteral("[$tag]"));
    }
    return media(profile, QStringLiteral("0"), attributes);
}

QString scenario(const QString &name, const QString &steps)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"%1\">\n").arg(name) + steps
           + QStringLiteral("</scenario>\n");
}

// Success runs through the steps of "uac_answered" and then jumps over the refusal's ACK to "end";
// a 488 jumps straight to "refused".
QString caller(const QString &name, const QString &offered)
{
    QString steps = sippScenarioSteps(QStringLiteral("uac_answered"));
    steps.replace(builtInMedia, offered);
    // The optional 488 has to stand before the mandatory 200: SIPp tries optional receives on the
    // way to the next mandatory one, and would take a 488 after it as unexpected.
    steps.replace(
        QLatin1String("<recv response=\"200\""),
        QLatin1String("<recv response=\"488\" optional=\"true\" next=\"refused\" />\n  <recv response=\"200\""));
    // The ACK of a refusal, as the caller whose call is declined sends it.
    const QString declined = sippScenarioSteps(QStringLiteral("uac_declined"));
    // The INVITE is sent by a "<send retrans=", so the last plain "<send>" of "uac_declined" is
    // its ACK.
    const QString ack = declined.mid(declined.lastIndexOf(QLatin1String("<send>")));
    return scenario(name, steps + QStringLiteral("  <nop next=\"end\" />\n  <label id=\"refused\" />\n  ") + ack
                              + QStringLiteral("  <label id=\"end\" />\n"));
}

// The INVITE, noting whether it offers RTP/SAVP ($savp) and, when asked, the tag of its line of
// the suite ($crypto, $tag).
QString inviteOffered(bool crypto)
{
    // With check_it="false" an INVITE that does not match still passes; the variable stays unset
    // and a later test on it falls through to the next step.
    QString steps = QStringLiteral(R"XML(  <recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="RTP/SAVP" search_in="body" check_it="false" assign_to="savp" />
)XML");
    if (crypto) {
        // The whole match goes to $crypto and the group to $tag: "a=crypto:2
        // AES_CM_128_HMAC_SHA1_80 inline:..." sets $tag to 2. It is added on request because SIPp
        // rejects a scenario that sets a variable no step reads.
        steps += QStringLiteral(
            R"XML(      <ereg regexp="a=crypto:([0-9]+) AES_CM_128_HMAC_SHA1_80 " search_in="body" check_it="false" assign_to="crypto,tag" />
)XML");
    }
    return steps + QStringLiteral("    </action>\n  </recv>\n");
}

// The 200 with that audio, the ACK, the caller's BYE and its 200; then the end.
QString answered(const QString &label, const QString &audio)
{
    QString steps = sippScenarioSteps(QStringLiteral("uas_answer_hung_up"));
    // Drops the INVITE step, which inviteOffered() supplies, and starts at the 200.
    steps = steps.mid(steps.indexOf(QLatin1String("<send>")));
    steps.replace(builtInMedia, audio);
    // The closing jump keeps SIPp from running on into the block that follows.
    return QStringLiteral("  <label id=\"%1\" />\n  ").arg(label) + steps + QStringLiteral("  <nop next=\"end\" />\n");
}

// 488 Not Acceptable Here and its ACK.
QString refused()
{
    QString steps = sippScenarioSteps(QStringLiteral("uas_busy"));
    // The first "<send>" of "uas_busy" is the 100 Trying; searching again from one character
    // further finds the 486, the one to reword.
    steps = steps.mid(steps.indexOf(QLatin1String("<send>"), steps.indexOf(QLatin1String("<send>")) + 1));
    steps.replace(QLatin1String("486 Busy Here"), QLatin1String("488 Not Acceptable Here"));
    return QStringLiteral("  <label id=\"refuse\" />\n  ") + steps + QStringLiteral("  <nop next=\"end\" />\n");
}

// The choice must jump to labels defined in the answers; where no test matches, SIPp runs on into
// the first block. The "end" label is the target of the jump that closes each block.
QString callee(const QString &name, bool crypto, const QString &choice, const QString &answers)
{
    return scenario(name, inviteOffered(crypto) + choice + answers + QStringLiteral("  <label id=\"end\" />\n"));
}

} // namespace

QStringList sippMediaScenarioNames()
{
    return {QStringLiteral("uac_media_plain"),      QStringLiteral("uac_media_savp"),
            QStringLiteral("uac_media_avp_crypto"), QStringLiteral("uas_media_plain"),
            QStringLiteral("uas_media_savp"),       QStringLiteral("uas_media_srtp_on_request"),
            QStringLiteral("uas_media_declined"),   QStringLiteral("uas_media_inactive")};
}

QString sippMediaScenario(const QString &name)
{
    const QString rtpAvp = QStringLiteral("RTP/AVP");
    const QString rtpSavp = QStringLiteral("RTP/SAVP");
    if (name == QLatin1String("uac_media_plain")) {
        return caller(name, offer(rtpAvp, false));
    }
    if (name == QLatin1String("uac_media_savp")) {
        return caller(name, offer(rtpSavp, true));
    }
    if (name == QLatin1String("uac_media_avp_crypto")) {
        return caller(name, offer(rtpAvp, true));
    }
    if (name == QLatin1String("uas_media_declined")) {
        QString declined = answer(rtpAvp, false);
        // Port 0 in the m= line is how SDP declines a stream: "m=audio 0 RTP/AVP 0".
        declined.replace(QLatin1String("[rtp_port]"), QLatin1String("0"));
        // The caller may end the call at once, without its ACK.
        QString steps = answered(QStringLiteral("answer"), declined);
        steps.replace(QLatin1String("<recv request=\"ACK\" />"),
                      QLatin1String("<recv request=\"ACK\" optional=\"true\" />"));
        // Or send it again after its BYE (a repeated ACK, which a callee takes in silence).
        steps.replace(QLatin1String("  <nop next=\"end\" />\n"),
                      QLatin1String("  <recv request=\"ACK\" timeout=\"1000\" ontimeout=\"end\" />\n"
                                    "  <nop next=\"end\" />\n"));
        // Both outcomes of the test lead to the same block. It is the step that reads $savp,
        // without which SIPp would reject the scenario.
        return callee(name, false, QStringLiteral("  <nop test=\"savp\" next=\"answer\" />\n"), steps);
    }
    if (name == QLatin1String("uas_media_inactive")) {
        QString inactive = answer(rtpAvp, false);
        inactive.replace(QLatin1String("a=sendrecv"), QLatin1String("a=inactive"));
        return callee(name, false, QStringLiteral("  <nop test=\"savp\" next=\"answer\" />\n"),
                      answered(QStringLiteral("answer"), inactive));
    }
    if (name == QLatin1String("uas_media_plain")) {
        return callee(name, false,
                      QStringLiteral("  <nop test=\"savp\" next=\"refuse\" />\n  <nop next=\"plain\" />\n"),
                      answered(QStringLiteral("plain"), answer(rtpAvp, false)) + refused());
    }
    if (name == QLatin1String("uas_media_savp")) {
        // RTP/SAVP with a key of the suite, nothing else.
        return callee(name, true,
                      QStringLiteral("  <nop test=\"savp\" next=\"keyed\" />\n  <nop next=\"refuse\" />\n"
                                     "  <label id=\"keyed\" />\n  <nop test=\"crypto\" next=\"savp\" />\n"
                                     "  <nop next=\"refuse\" />\n"),
                      answered(QStringLiteral("savp"), answer(rtpSavp, true)) + refused());
    }
    if (name == QLatin1String("uas_media_srtp_on_request")) {
        // The profile is tested first, since an RTP/SAVP offer also has a crypto line and would
        // otherwise be answered as RTP/AVP.
        return callee(
            name, true,
            QStringLiteral("  <nop test=\"savp\" next=\"savp\" />\n  <nop test=\"crypto\" next=\"crypto\" />\n"
                           "  <nop next=\"plain\" />\n"),
            answered(QStringLiteral("savp"), answer(rtpSavp, true))
                + answered(QStringLiteral("crypto"), answer(rtpAvp, true))
                + answered(QStringLiteral("plain"), answer(rtpAvp, false)));
    }
    return {};
}

} // namespace SipPeers
