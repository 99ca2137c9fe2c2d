#include "sip_peers/sipp_dialog_scenarios.h"

#include "sip_peers/sipp_scenarios.h"

namespace SipPeers {

namespace {

QString scenario(const char *name, const QString &steps)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<scenario name=\"%1\">\n")
               .arg(QLatin1String(name))
           + steps + QStringLiteral("</scenario>\n");
}

// The steps of "uas_answer": a call answered up to the caller's ACK, the 200 that answers its
// INVITE, and the 200 that answers its BYE.
struct AnsweredCall {
    QString untilAck;
    QString inviteAnswered;
    QString byeAnswered;
};
AnsweredCall answeredCall()
{
    const QString steps = sippScenarioSteps(QStringLiteral("uas_answer"));
    const qsizetype bye = steps.indexOf(QLatin1String("<recv request=\"BYE\""));
    const qsizetype answer = steps.indexOf(QLatin1String("<send retrans="));
    const QString end = QStringLiteral("</send>");
    return {steps.left(bye), steps.mid(answer, steps.indexOf(end, answer) + end.size() - answer) + QLatin1Char('\n'),
            steps.mid(steps.indexOf(QLatin1String("<send>"), bye))};
}

// The 200 to the BYE turned into another answer, with further header lines.
QString byeAnswer(const QString &ok, const QString &status, const QString &headers = {}, const QString &attributes = {})
{
    QString answer = ok;
    answer.replace(QLatin1String("SIP/2.0 200 OK"), QStringLiteral("SIP/2.0 ") + status);
    answer.replace(QLatin1String("Content-Length: 0"), headers + QStringLiteral("Content-Length: 0"));
    answer.replace(QLatin1String("<send>"), QStringLiteral("<send%1>").arg(attributes));
    return answer;
}

// A registrar and a callee in one, for an agent whose account has SIPp itself as its server (no
// proxy between them): takes each REGISTER without a challenge (as "uas_register"), answers a call
// and waits for its BYE (as "uas_answer").
QString uasRegisterAnswer()
{
    const AnsweredCall call = answeredCall();
    const QString registrar = sippScenarioSteps(QStringLiteral("uas_register"));
    return scenario("uas register answer",
                    QStringLiteral("  <recv request=\"REGISTER\" optional=\"true\" next=\"register\" />\n")
                        + call.untilAck + QStringLiteral("  <recv request=\"BYE\" timeout=\"60000\" />\n  ")
                        + byeAnswer(call.byeAnswered, QStringLiteral("200 OK"), {}, QStringLiteral(" next=\"end\""))
                        + QStringLiteral("  <label id=\"register\" />\n  ")
                        + registrar.mid(registrar.indexOf(QLatin1String("<send>")))
                        + QStringLiteral("  <label id=\"end\" />\n"));
}

// Answers a call and challenges its BYE (401, digest without qop); takes the BYE that follows only
// with the credentials of 1001 (pw1001), refusing it with 403 otherwise.
QString uasAnswerChallengedBye()
{
    const AnsweredCall call = answeredCall();
    return scenario(
        "uas answer challenged bye",
        call.untilAck + QStringLiteral("  <recv request=\"BYE\" timeout=\"60000\" />\n  ")
            + byeAnswer(call.byeAnswered, QStringLiteral("401 Unauthorized"),
                        QStringLiteral("WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"4b2d9f0e6c1a7d3e\", "
                                       "algorithm=MD5\n      "))
            + QStringLiteral(R"XML(  <recv request="BYE" timeout="10000">
    <action>
      <verifyauth assign_to="authvalid" username="1001" password="pw1001" />
    </action>
  </recv>
  <nop hide="true" test="authvalid" next="good" />
  )XML") + byeAnswer(call.byeAnswered, QStringLiteral("403 Forbidden"), {}, QStringLiteral(" next=\"end\""))
            + QStringLiteral("  <label id=\"good\" />\n  ") + call.byeAnswered
            + QStringLiteral("  <label id=\"end\" />\n"));
}

// Answers a call, then the caller's re-INVITE of a hold (a new version of the same answer, in
// the dialog's own To), then waits for the BYE.
QString uasAnswerHeld()
{
    const AnsweredCall call = answeredCall();
    QString again = call.inviteAnswered;
    again.replace(QLatin1String("[last_To:];tag=[pid]SIPpTag01[call_number]"), QLatin1String("[last_To:]"));
    again.replace(QLatin1String("53655765 2353687637"), QLatin1String("53655765 2353687638"));
    return scenario("uas answer held",
                    call.untilAck + QStringLiteral("  <recv request=\"INVITE\" timeout=\"20000\" />\n  ") + again
                        + QStringLiteral("  <recv request=\"ACK\" />\n")
                        + QStringLiteral("  <recv request=\"BYE\" timeout=\"60000\" />\n  ") + call.byeAnswered);
}

} // namespace

QStringList sippDialogScenarioNames()
{
    return {QStringLiteral("uas_register_answer"), QStringLiteral("uas_answer_challenged_bye"),
            QStringLiteral("uas_answer_held")};
}

QString sippDialogScenario(const QString &name)
{
    if (name == QLatin1String("uas_register_answer")) {
        return uasRegisterAnswer();
    }
    if (name == QLatin1String("uas_answer_challenged_bye")) {
        return uasAnswerChallengedBye();
    }
    if (name == QLatin1String("uas_answer_held")) {
        return uasAnswerHeld();
    }
    return {};
}

} // namespace SipPeers
