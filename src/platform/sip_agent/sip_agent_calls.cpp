#include "platform/sip_agent/sip_agent_calls.h"

#include "platform/sip_agent/sip_agent_accounts.h"
#include "platform/sip_agent/sip_agent_dialogs.h"
#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_failures.h"
#include "platform/sip_agent/sip_agent_stack.h"

#include <QRegularExpression>

namespace {

QString qs(const std::string &text) { return QString::fromStdString(text); }

[[noreturn]] void refuse(const QString &code, const QString &message) { throw NativeChannelError(code, message); }

using S = linphone::Call::State;

linphone::MediaEncryption srtpFor(const QString &policy)
{
    return policy == QLatin1String("none") ? linphone::MediaEncryption::None : linphone::MediaEncryption::SRTP;
}

// What a caller's offer asks of the audio's encryption. A secure profile (RTP/SAVP, or DTLS-SRTP)
// takes encrypted audio only. RTP/AVP with a crypto line is SRTP on request: the caller takes
// plain audio too.
struct Offer {
    // SRTP or DTLS for a secure profile, None otherwise.
    linphone::MediaEncryption secureProfile = linphone::MediaEncryption::None;
    bool keyedPlainProfile = false;
};

Offer offerOf(linphone::Call &call)
{
    Offer o;
    const auto remote = call.getRemoteParams();
    if (!remote) {
        return o;
    }
    const auto encryption = remote->getMediaEncryption();
    if (encryption == linphone::MediaEncryption::SRTP || encryption == linphone::MediaEncryption::DTLS) {
        o.secureProfile = encryption;
    } else {
        o.keyedPlainProfile = !remote->getCustomSdpMediaAttribute(linphone::StreamType::Audio, "crypto").empty();
    }
    return o;
}

// Why the call's audio did not start, once its media is set up: the stream was declined (by
// either side: port 0) or is inactive. Empty when the audio runs.
QString missingAudio(linphone::Call &call)
{
    const auto current = call.getCurrentParams();
    if (current && current->audioEnabled() && current->getAudioDirection() != linphone::MediaDirection::Inactive) {
        return {};
    }
    if (current && current->audioEnabled()) {
        return QStringLiteral("音声の向きが inactive のままです");
    }
    const auto remote = call.getRemoteParams();
    if (!remote || !remote->audioEnabled() || remote->getAudioDirection() == linphone::MediaDirection::Inactive) {
        return QStringLiteral("相手が音声のストリームを断りました");
    }
    return QStringLiteral("相手の音声の申し出を受けられず、音声のストリームを断りました");
}

// Why a call ended that neither side hung up: a transfer handed it on, or the stack ended it
// because no audio arrived ("Media lost" is the stack's own phrase for it). Empty otherwise.
QString endReason(linphone::Call &call)
{
    const S transfer = call.getTransferState();
    if (transfer == S::Connected || transfer == S::StreamsRunning) {
        return SipEndReason::transferred;
    }
    const auto info = call.getErrorInfo();
    if (info && info->getReason() == linphone::Reason::IOError && info->getPhrase() == "Media lost") {
        return SipEndReason::mediaLost;
    }
    return {};
}

} // namespace

SipAgentCalls::SipAgentCalls(SipAgentStack &stack, SipAgentAccounts &accounts, SipAgentEvents &events,
                             SipFailureReasons &failures, std::function<qint64()> clockMs, int noAudioTimeoutMs,
                             HoldSettled holdSettled)
    : m_stack(stack), m_accounts(accounts), m_events(events), m_failures(failures),
      m_holdSettled(std::move(holdSettled)), m_clockMs(std::move(clockMs)), m_noAudioTimeoutMs(noAudioTimeoutMs)
{}

bool SipAgentCalls::inSetup() const
{
    if (m_holdWait) {
        return true;
    }
    for (const Entry &c : m_calls) {
        if (!c.finished && !c.streaming) {
            return true;
        }
    }
    return false;
}

SipAgentCalls::Entry *SipAgentCalls::entryFor(const std::shared_ptr<linphone::Call> &call)
{
    for (Entry &c : m_calls) {
        if (c.call && call && c.call->cPtr() == call->cPtr()) {
            return &c;
        }
    }
    return nullptr;
}

SipAgentCalls::Entry *SipAgentCalls::current()
{
    for (Entry &c : m_calls) {
        if (!c.finished) {
            return &c;
        }
    }
    return nullptr;
}

const SipAgentCalls::Entry *SipAgentCalls::current() const { return const_cast<SipAgentCalls *>(this)->current(); }

bool SipAgentCalls::hasActiveCall() const { return m_stack.isStarted() && m_stack.core()->getCallsNb() > 0; }

std::shared_ptr<linphone::Address> SipAgentCalls::dialAddress(const QString &destination,
                                                              const std::shared_ptr<linphone::Account> &via)
{
    auto target = via->getParams()->getIdentityAddress()->clone();
    target->clean();
    target->setDisplayName("");
    // The dial string becomes the user part alone; the stack escapes it ("#" as "%23").
    target->setUsername(destination.toStdString());
    return target;
}

void SipAgentCalls::call(const SipCallRequest &request)
{
    m_stack.require(SipCallRequest::method);
    const QString accountId = request.accountId.value_or(QString());
    SipAgentAccounts::Entry *via = m_accounts.byId(accountId);
    if (!via || !via->account) {
        refuse(QStringLiteral("NO_ACCOUNT"), accountId.isEmpty()
                                                 ? QStringLiteral("call: no registered account")
                                                 : QStringLiteral("call: no registered account ") + accountId);
    }
    auto target = dialAddress(request.destination, via->account);
    if (current()) {
        refuse(QStringLiteral("BUSY"), QStringLiteral("call: a call is already in progress"));
    }
    m_stack.ensureStarted(0, m_accounts.wantsVerification());
    m_stack.requireAudio(SipCallRequest::method);
    // The account the call goes out on decides SRTP for it (the stack's setting applies to the
    // offer, so it is set for this call). "optional" encrypts when the far end asks for it: the
    // stack would offer SRTP profiles, which a peer without SRTP refuses, so the call offers plain
    // audio and is placed again with SRTP only when that offer is refused (see onError).
    const QString policy = via->mediaEncryption;
    const bool encryptOnRefusal = policy == QLatin1String("optional");
    m_stack.applyMediaEncryption(policy);
    auto placed = invite(accountId, via->account, target,
                         encryptOnRefusal ? linphone::MediaEncryption::None : srtpFor(policy), nullptr);
    if (!placed) {
        refuse(QStringLiteral("CALL_FAILED"), QStringLiteral("call: the call could not be placed"));
    }
    Entry *c = entryFor(placed);
    if (!c) {
        Entry n;
        n.call = placed;
        n.accountId = accountId;
        m_calls.push_back(n);
        c = &m_calls.back();
    }
    if (!c->finished) {
        c->target = target;
        c->encryptOnRefusal = encryptOnRefusal;
    }
}

std::shared_ptr<linphone::Call> SipAgentCalls::invite(const QString &accountId,
                                                      const std::shared_ptr<linphone::Account> &via,
                                                      const std::shared_ptr<linphone::Address> &target,
                                                      linphone::MediaEncryption encryption, Entry *replacing)
{
    const auto &core = m_stack.core();
    auto params = core->createCallParams(nullptr);
    params->enableVideo(false);
    params->setMediaEncryption(encryption);
    // The stack places a call through its default account: switch to the wanted one for the
    // INVITE, then back to the active account.
    core->setDefaultAccount(via);
    m_placing = true;
    m_placingAccountId = accountId;
    m_replacing = replacing;
    auto placed = core->inviteAddressWithParams(target, params);
    m_placing = false;
    m_replacing = nullptr;
    if (SipAgentAccounts::Entry *active = m_accounts.byId(QString())) {
        core->setDefaultAccount(active->account);
    }
    return placed;
}

bool SipAgentCalls::placeAgainEncrypted(Entry &c)
{
    c.encryptOnRefusal = false;
    SipAgentAccounts::Entry *via = m_accounts.byId(c.accountId);
    if (!via || !via->account || !c.target) {
        return false;
    }
    m_events.log(QStringLiteral("音声の暗号化: 相手が暗号化なしの音声を受けないため、SRTP で発信し直します"));
    // Required this time: the stack would otherwise fall back to plain audio once more.
    m_stack.applyMediaEncryption(QStringLiteral("mandatory"));
    auto placed = invite(c.accountId, via->account, c.target, linphone::MediaEncryption::SRTP, &c);
    if (!placed) {
        return false;
    }
    c.call = placed;
    return true;
}

void SipAgentCalls::answer()
{
    Entry *c = current();
    if (!m_stack.exists() || !c || !c->incoming || c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("answer: no ringing call"));
    }
    m_stack.requireAudio(QStringLiteral("answer"));
    // The answer takes the offer's own profile where the account's policy allows it: plain audio
    // for a plain offer and SRTP for an encrypted one under "optional", encrypted audio only under
    // "mandatory", plain audio only under "none". Answering a plain offer with SRTP, as the stack
    // would, declines the offer's audio stream: a call without audio. The stack cannot answer
    // SRTP on RTP/AVP (a crypto line on a plain profile) with SRTP either (it declines the stream
    // as well), so that offer is taken as the plain one its caller also accepts.
    const QString policy = m_accounts.mediaEncryptionOf(c->accountId);
    const Offer offer = offerOf(*c->call);
    const bool encrypted = offer.secureProfile != linphone::MediaEncryption::None;
    if (policy == QLatin1String("mandatory") && !encrypted) {
        refuseOffer(*c,
                    offer.keyedPlainProfile
                        ? QStringLiteral("このアカウントは音声の暗号化が必須ですが、相手の申し出は暗号化を求めない形"
                                         "（RTP/AVP に鍵を添えたもの）で、この SIP スタックは暗号化して応答できません")
                        : QStringLiteral(
                            "このアカウントは音声の暗号化が必須ですが、相手は暗号化なしの音声しか申し出ていません"),
                    QStringLiteral("the account requires encrypted audio and the caller's offer cannot be answered "
                                   "encrypted"));
    }
    if (policy == QLatin1String("none") && encrypted) {
        refuseOffer(*c,
                    QStringLiteral("このアカウントは音声を暗号化しませんが、相手は暗号化した音声しか申し出ていません"),
                    QStringLiteral("the account takes plain audio only and the caller offers encrypted audio only"));
    }
    if (policy == QLatin1String("optional") && offer.keyedPlainProfile) {
        m_events.log(QStringLiteral("音声の暗号化: 相手の申し出（RTP/AVP に鍵を添えたもの）には暗号化して応答できない"
                                    "ため、相手も受ける暗号化なしの音声で応答します"));
    }
    m_stack.applyMediaEncryption(encrypted ? policy : QStringLiteral("none"));
    auto params = m_stack.core()->createCallParams(c->call);
    params->enableVideo(false);
    params->setMediaEncryption(offer.secureProfile);
    if (c->call->acceptWithParams(params) != linphone::Status(0)) {
        refuse(QStringLiteral("ANSWER_FAILED"), QStringLiteral("answer: the call could not be answered"));
    }
}

void SipAgentCalls::refuseOffer(Entry &c, const QString &why, const QString &message)
{
    // The caller hears that its offer cannot be taken; the call ends here as declined.
    c.localHangup = true;
    c.call->decline(linphone::Reason::NotAcceptable);
    m_events.log(QStringLiteral("着信に応答できません: ") + why + QStringLiteral("（488 で断りました）"));
    refuse(QStringLiteral("MEDIA_ENCRYPTION"),
           QStringLiteral("answer: ") + message + QStringLiteral(" (Not Acceptable Here)"));
}

void SipAgentCalls::hangup()
{
    Entry *c = m_stack.exists() ? current() : nullptr;
    if (!c) {
        return;
    }
    c->localHangup = true;
    auto call = c->call;
    if (c->incoming && !c->confirmed) {
        call->decline(linphone::Reason::Declined);
    } else {
        call->terminate();
    }
}

void SipAgentCalls::endIfAudioLost()
{
    Entry *c = m_stack.exists() ? current() : nullptr;
    if (!c || !c->confirmed || c->noAudio || !m_stack.takeAudioLoss()) {
        return;
    }
    endWithoutAudio(*c, QStringLiteral("通話のマイクかスピーカー（サウンドサーバー）が失われました"));
}

void SipAgentCalls::transfer(const SipTransferRequest &request)
{
    Entry *c = m_stack.exists() ? current() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("transfer: no call in progress"));
    }
    SipAgentAccounts::Entry *via = m_accounts.byId(c->accountId);
    if (!via) {
        via = m_accounts.byId(QString());
    }
    if (!via) {
        refuse(QStringLiteral("NO_ACCOUNT"), QStringLiteral("transfer: no registered account"));
    }
    auto target = dialAddress(request.destination, via->account);
    m_lastSipfragCode = 0;
    if (c->call->transferTo(target) != linphone::Status(0)) {
        refuse(QStringLiteral("TRANSFER_FAILED"), QStringLiteral("transfer: the transfer could not be sent"));
    }
}

std::shared_ptr<SipAgentCalls::HoldWait> SipAgentCalls::setHold(const SipHoldRequest &request)
{
    Entry *c = m_stack.exists() ? current() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("setHold: no call in progress"));
    }
    const S state = c->call->getState();
    if (request.hold) {
        if (state == S::Paused) {
            return nullptr;
        }
        if (c->call->pause() != linphone::Status(0)) {
            refuse(QStringLiteral("HOLD_FAILED"), QStringLiteral("setHold: the call could not be held"));
        }
    } else {
        if (state != S::Paused) {
            return nullptr;
        }
        if (c->call->resume() != linphone::Status(0)) {
            refuse(QStringLiteral("HOLD_FAILED"), QStringLiteral("setHold: the call could not be resumed"));
        }
    }
    // The command ends when the far end has taken the new media direction, so that what
    // follows (a transfer, another hold) never meets a re-INVITE still in progress.
    m_holdWait = std::make_shared<HoldWait>();
    m_holdWait->call = c->call->cPtr();
    m_holdWait->hold = request.hold;
    return m_holdWait;
}

void SipAgentCalls::checkHoldWait(const HoldWait &wait, const QString &method)
{
    if (wait.lost) {
        refuse(QStringLiteral("HOLD_FAILED"), method + QStringLiteral(": the call ended"));
    }
    if (!wait.reached) {
        refuse(QStringLiteral("HOLD_FAILED"),
               method + QStringLiteral(": Request Timeout (no answer to the re-INVITE)"));
    }
}

void SipAgentCalls::sendDtmf(const SipDtmfRequest &request)
{
    Entry *c = m_stack.exists() ? current() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("sendDtmf: no call in progress"));
    }
    if (c->call->sendDtmf(request.digit.at(0).toLatin1()) != linphone::Status(0)) {
        refuse(QStringLiteral("DTMF_FAILED"), QStringLiteral("sendDtmf: the digit could not be sent"));
    }
}

// ---- call states --------------------------------------------------------------------------

void SipAgentCalls::emitState(const Entry &c, const QString &state, const QString &reason)
{
    m_events.emitEvent(SipEventMaps::call(state, reason, c.accountId));
}

SipAgentCalls::Entry *SipAgentCalls::adopt(const std::shared_ptr<linphone::Call> &call, S state)
{
    if (state == S::IncomingReceived) {
        if (current()) {
            // One call at a time: a second caller hears busy; the screen only keeps it as missed.
            call->decline(linphone::Reason::Busy);
            m_events.emitEvent(SipEventMaps::incomingCall(qs(call->getRemoteAddress()->asString()),
                                                          m_accounts.idOfIdentity(call->getToAddress()), true));
            return nullptr;
        }
        const QString accountId = m_accounts.idOfIdentity(call->getToAddress());
        Entry n;
        n.call = call;
        n.incoming = true;
        n.accountId = accountId;
        m_calls.push_back(n);
        m_events.emitEvent(SipEventMaps::incomingCall(qs(call->getRemoteAddress()->asString()), n.accountId));
        return nullptr;
    }
    if (state == S::OutgoingInit && m_replacing) {
        // The same call placed again: the screen keeps seeing one call.
        m_replacing->call = call;
        return m_replacing;
    }
    if (state == S::OutgoingInit && (m_placing || !current())) {
        // Placed by "call" (the callback fires before invite returns), or a call the stack
        // starts itself when the far end transfers us.
        Entry n;
        n.call = call;
        n.accountId = m_placing ? m_placingAccountId : QString();
        m_calls.push_back(n);
        return &m_calls.back();
    }
    return nullptr;
}

void SipAgentCalls::settleHoldWait(const std::shared_ptr<linphone::Call> &call, S state)
{
    if (!m_holdWait || call->cPtr() != m_holdWait->call) {
        return;
    }
    const bool reached = (m_holdWait->hold && state == S::Paused) || (!m_holdWait->hold && state == S::StreamsRunning);
    const bool lost = state == S::Error || state == S::End || state == S::Released;
    if (reached || lost) {
        m_holdSettled(std::exchange(m_holdWait, nullptr), reached, lost);
    }
}

void SipAgentCalls::onCallState(const std::shared_ptr<linphone::Call> &call, S state, const std::string &message)
{
    Entry *c = entryFor(call);
    if (!c) {
        c = adopt(call, state);
        if (!c) {
            return;
        }
    }
    settleHoldWait(call, state);
    if (c->finished) {
        if (state == S::Released) {
            erase(*c);
        }
        return;
    }
    switch (state) {
    case S::OutgoingInit:
    case S::OutgoingProgress:
    case S::OutgoingRinging:
    case S::OutgoingEarlyMedia:
        onProgress(*c, state);
        return;
    case S::Connected:
    case S::StreamsRunning:
        onConfirmed(*c, state);
        return;
    case S::Error:
        onError(*c, message);
        return;
    case S::End:
    case S::Released:
        onEnded(*c, state);
        return;
    default:
        return;
    }
}

void SipAgentCalls::onProgress(Entry &c, S state)
{
    if (c.incoming) {
        return;
    }
    if (!c.calling) {
        c.calling = true;
        emitState(c, SipStateText::calling);
    }
    const bool ringing = state == S::OutgoingRinging || state == S::OutgoingEarlyMedia;
    if (ringing && !c.ringing) {
        c.ringing = true;
        emitState(c, SipStateText::ringing);
    }
}

void SipAgentCalls::onConfirmed(Entry &c, S state)
{
    if (!c.confirmed) {
        c.confirmed = true;
        c.confirmedAtMs = m_clockMs();
        emitState(c, SipStateText::confirmed);
    }
    if (state == S::StreamsRunning && !c.streaming) {
        if (const QString missing = missingAudio(*c.call); !missing.isEmpty()) {
            // Connected without audio: neither side would hear the other while the call looked
            // established, and the stack's no-audio time-out never comes for a stream that does
            // not run.
            endWithoutAudio(c, missing);
            return;
        }
    }
    c.streaming = c.streaming || state == S::StreamsRunning;
    if (state == S::StreamsRunning && !c.encryptionLogged) {
        c.encryptionLogged = true;
        onEncryptionChanged(c.call,
                            c.call->getCurrentParams()->getMediaEncryption() != linphone::MediaEncryption::None);
    }
}

void SipAgentCalls::onError(Entry &c, const std::string &message)
{
    c.finished = true;
    reportDialogOver(c);
    int code = 0;
    QString reason = m_failures.reasonFor(c.call->getErrorInfo(), message, &code);
    if (c.localHangup) {
        emitState(c, SipStateText::ended);
        return;
    }
    if (c.encryptOnRefusal && !c.confirmed && (code == 488 || code == 606)) {
        // The far end refused the plain offer as not acceptable: it may require encrypted audio.
        c.finished = false;
        if (placeAgainEncrypted(c)) {
            return;
        }
        c.finished = true;
    }
    if (c.confirmed && !c.streaming) {
        // Connected, and the stack gave up on the call before its audio ran (it does so when the
        // far end's answer declines the audio stream): a call without audio, not a failed one.
        const QString missing = missingAudio(*c.call);
        m_events.log(QStringLiteral("通話に音声がないため終了します: ")
                     + (missing.isEmpty() ? QStringLiteral("音声が始まる前に通話が打ち切られました") : missing)
                     + QStringLiteral("（") + (reason.isEmpty() ? qs(message) : reason) + QStringLiteral("）"));
        emitState(c, SipStateText::ended, SipEndReason::mediaLost);
        return;
    }
    if (reason.isEmpty()) {
        reason = QStringLiteral("Request Terminated");
    }
    emitState(c, SipStateText::failed, reason);
}

void SipAgentCalls::endWithoutAudio(Entry &c, const QString &why)
{
    m_events.log(QStringLiteral("通話に音声がないため終了します: ") + why);
    c.noAudio = true;
    c.call->terminate();
}

void SipAgentCalls::endCallsWithoutAudio()
{
    for (Entry &c : m_calls) {
        if (c.finished || !c.confirmed || c.streaming || c.noAudio
            || m_clockMs() - c.confirmedAtMs < m_noAudioTimeoutMs) {
            continue;
        }
        const QString missing = missingAudio(*c.call);
        endWithoutAudio(c,
                        QStringLiteral("接続から %1 秒たっても音声が始まりません").arg(m_noAudioTimeoutMs / 1000)
                            + (missing.isEmpty() ? QString() : QStringLiteral("（") + missing + QStringLiteral("）")));
        // Ending a call may change the list.
        return;
    }
}

void SipAgentCalls::onEnded(Entry &c, S state)
{
    c.finished = true;
    reportDialogOver(c);
    if (c.incoming && !c.confirmed && !c.localHangup) {
        // The caller gave up before the call was answered: a missed call.
        QString phrase = qs(c.call->getErrorInfo()->getPhrase());
        if (phrase.isEmpty() || phrase == QLatin1String("Call terminated")) {
            phrase = QStringLiteral("Request Terminated");
        }
        emitState(c, SipStateText::failed, phrase);
    } else {
        emitState(c, SipStateText::ended,
                  c.localHangup ? QString() : (c.noAudio ? SipEndReason::mediaLost : endReason(*c.call)));
    }
    if (state == S::Released) {
        erase(c);
    }
}

void SipAgentCalls::erase(Entry &c)
{
    reportDialogOver(c);
    m_calls.erase(m_calls.begin() + (&c - m_calls.data()));
    if (m_calls.empty()) {
        restoreIdleEncryption();
    }
}

void SipAgentCalls::restoreIdleEncryption() { m_stack.applyMediaEncryption(m_accounts.idleMediaEncryption()); }

void SipAgentCalls::onTransferState(const std::shared_ptr<linphone::Call> &call, S state)
{
    if (!entryFor(call)) {
        return;
    }
    int code = 0;
    bool final = false;
    switch (state) {
    case S::OutgoingProgress:
        code = 100;
        break;
    case S::OutgoingRinging:
    case S::OutgoingEarlyMedia:
        code = 180;
        break;
    case S::Connected:
    case S::StreamsRunning:
        code = 200;
        final = true;
        break;
    case S::Error:
        code = m_lastSipfragCode >= 300 ? m_lastSipfragCode : 503;
        final = true;
        break;
    default:
        return;
    }
    m_events.emitEvent(SipEventMaps::transfer(code, final));
}

void SipAgentCalls::onEncryptionChanged(const std::shared_ptr<linphone::Call> &call, bool on)
{
    if (!entryFor(call)) {
        return;
    }
    QString kind = QStringLiteral("none");
    if (auto p = call->getCurrentParams()) {
        switch (p->getMediaEncryption()) {
        case linphone::MediaEncryption::SRTP:
            kind = QStringLiteral("SRTP");
            break;
        case linphone::MediaEncryption::ZRTP:
            kind = QStringLiteral("ZRTP");
            break;
        case linphone::MediaEncryption::DTLS:
            kind = QStringLiteral("DTLS-SRTP");
            break;
        case linphone::MediaEncryption::None:
            break;
        }
    }
    m_events.log(QStringLiteral("media encryption: ") + (on ? kind : QStringLiteral("off")));
}

void SipAgentCalls::noteLogLine(const QString &line)
{
    if (!line.contains(QLatin1String("sipfrag"))) {
        return;
    }
    static const QRegularExpression status(QStringLiteral("SIP/2\\.0 (\\d{3})"));
    const auto m = status.match(line);
    if (m.hasMatch()) {
        m_lastSipfragCode = m.captured(1).toInt();
    }
}

void SipAgentCalls::reportDialogs()
{
    if (!m_stack.isStarted()) {
        return;
    }
    for (Entry &c : m_calls) {
        if (c.finished || !c.confirmed) {
            continue;
        }
        auto dialog =
            SipAgentDialogs::read(*m_stack.core(), c.call, m_accounts.byId(c.accountId), m_stack.settings().userAgent);
        if (!dialog || dialog == c.dialog) {
            continue;
        }
        try {
            // What another agent could not write into a request is not kept for it.
            SipDialogRecord::fromMap(dialog->toMap());
        } catch (const NativeChannelError &e) {
            if (!c.dialogRefused) {
                c.dialogRefused = true;
                m_events.log(
                    QStringLiteral("通話の記録を残せません（SIP エージェントが止まると相手側で終了できません）: ")
                    + e.message());
            }
            continue;
        }
        if (c.dialog && c.dialog->key() != dialog->key()) {
            reportDialogOver(c);
        }
        m_events.dialog(*dialog);
        c.dialog = std::move(dialog);
    }
}

void SipAgentCalls::reportDialogOver(Entry &c)
{
    if (c.dialog) {
        m_events.dialogOver(c.dialog->key());
        c.dialog.reset();
    }
}

void SipAgentCalls::clear()
{
    // The stack has ended every call (terminateAllCalls) before its wrappers go.
    for (Entry &c : m_calls) {
        reportDialogOver(c);
    }
    m_calls.clear();
    if (auto wait = std::exchange(m_holdWait, nullptr)) {
        m_holdSettled(wait, false, true);
    }
}
