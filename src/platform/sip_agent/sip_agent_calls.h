#pragma once

#include "platform/sip_channel_contract.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <linphone++/linphone.hh>

class SipAgentAccounts;
class SipAgentEvents;
class SipAgentStack;
class SipFailureReasons;

// The calls of the agent: at most one current call (outgoing, or incoming and ringing or
// answered) and the call events, each state once: Connected and StreamsRunning are one
// "CONFIRMED", End and Released one "ENDED"; an incoming call has no "CALLING" or "RINGING".
class SipAgentCalls {
public:
    // A command whose outcome arrives in a later callback (hold and resume): the command waits
    // until the far end took the new media direction, the call is lost, or the time is up. On
    // the SIP thread.
    struct HoldWait {
        void *call = nullptr; // the call's C object, to match it in callbacks
        bool hold = false;
        bool reached = false;
        bool lost = false;
        // The outcome is known (or the waiting command gave up).
        bool settled = false;
    };

    // How a hold wait ends: called on the SIP thread, it hands the outcome to the waiting command.
    using HoldSettled = std::function<void(std::shared_ptr<HoldWait> wait, bool reached, bool lost)>;

    // clockMs: monotonic milliseconds; noAudioTimeoutMs: how long a connected call may go without
    // its audio starting (the stack's own no-audio time-out).
    SipAgentCalls(SipAgentStack &stack, SipAgentAccounts &accounts, SipAgentEvents &events, SipFailureReasons &failures,
                  std::function<qint64()> clockMs, int noAudioTimeoutMs, HoldSettled holdSettled);

    void call(const SipCallRequest &request);
    void answer();
    void hangup();
    // A call whose sound lost its device (the sound server went away) ends as a call without
    // audio (SipEndReason::mediaLost) instead of going on silent. Called on every turn.
    void endIfAudioLost();
    void transfer(const SipTransferRequest &request);
    // Starts a hold or resume; a HoldWait to await when the re-INVITE went out.
    std::shared_ptr<HoldWait> setHold(const SipHoldRequest &request);
    void sendDtmf(const SipDtmfRequest &request);
    bool hasActiveCall() const;
    bool any() const { return !m_calls.empty(); }
    // A call is being set up (not yet confirmed), or a hold or resume is waiting for its answer.
    bool inSetup() const;
    // Between calls, the stack's media encryption goes back to what lets every account's callers
    // through.
    void restoreIdleEncryption();

    // Throws when the hold or resume did not complete.
    static void checkHoldWait(const HoldWait &wait, const QString &method);

    // Called by the stack listener, inside iterate().
    void onCallState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state,
                     const std::string &message);
    void onTransferState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state);
    void onEncryptionChanged(const std::shared_ptr<linphone::Call> &call, bool on);
    // A log line of the stack: the final status of a transfer arrives only there (its sipfrag).
    void noteLogLine(const QString &line);

    // Tells the application (SipAgentEvents::dialog) the dialog of each established call when it
    // is new or has changed since the last word on it (a hold, a request sent within it, a refresh
    // of the far end's target), and SipAgentEvents::dialogOver once the call has ended. Called on
    // every turn of the stack: whatever the stack sent within a dialog is known before the next
    // sleep.
    void reportDialogs();

    // Ends, as a call without audio, a connected call whose audio has not started within the
    // no-audio time-out (the far end answered with the stream inactive, or the media never came
    // up): neither side hears the other, and the stack's own time-out only watches audio that
    // runs. Called on every turn of the stack.
    void endCallsWithoutAudio();

    // Drops every call wrapper (before the stack is released).
    void clear();

private:
    struct Entry {
        std::shared_ptr<linphone::Call> call;
        bool incoming = false;
        QString accountId;
        bool calling = false;
        bool ringing = false;
        bool confirmed = false;
        qint64 confirmedAtMs = 0;
        // Media flows: the set-up is over (Connected comes before the ACK and the streams).
        bool streaming = false;
        bool finished = false;
        bool localHangup = false;
        // The agent ended the call because its audio did not start.
        bool noAudio = false;
        bool encryptionLogged = false;
        // Where an outgoing call was dialled, to place it again.
        std::shared_ptr<linphone::Address> target;
        // The call offered plain audio under "optional": a refusal of that offer places it once
        // more with SRTP.
        bool encryptOnRefusal = false;
        // The dialog as last reported.
        std::optional<SipDialogRecord> dialog;
        bool dialogRefused = false;
    };

    Entry *entryFor(const std::shared_ptr<linphone::Call> &call);
    Entry *current();
    const Entry *current() const;
    // The first callback of a call the agent does not know yet: an incoming call (announced,
    // or declined as busy), or an outgoing one placed by "call" or started by a transfer.
    Entry *adopt(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state);
    void settleHoldWait(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state);
    void emitState(const Entry &c, const QString &state, const QString &reason = {});
    void onProgress(Entry &c, linphone::Call::State state);
    void onConfirmed(Entry &c, linphone::Call::State state);
    void onError(Entry &c, const std::string &message);
    void onEnded(Entry &c, linphone::Call::State state);
    void erase(Entry &c);
    // Ends the connected call whose audio did not start (why: for the log); its end is told as
    // one without audio.
    void endWithoutAudio(Entry &c, const QString &why);
    // Declines the ringing call whose offer the account's media policy cannot answer (488) and
    // refuses the answer: why for the log, message for the command's error.
    [[noreturn]] void refuseOffer(Entry &c, const QString &why, const QString &message);
    // The call's dialog is over: the application hears so (once).
    void reportDialogOver(Entry &c);
    // Invites through the account (its id, empty for the active account) with the given media
    // encryption; replacing: the entry whose refused call the new one takes over.
    std::shared_ptr<linphone::Call> invite(const QString &accountId, const std::shared_ptr<linphone::Account> &via,
                                           const std::shared_ptr<linphone::Address> &target,
                                           linphone::MediaEncryption encryption, Entry *replacing);
    // Places the call again with SRTP required; false when it could not be placed.
    bool placeAgainEncrypted(Entry &c);
    // The dial string as a SIP address in the domain of the account the call leaves through.
    static std::shared_ptr<linphone::Address> dialAddress(const QString &destination,
                                                          const std::shared_ptr<linphone::Account> &via);

    SipAgentStack &m_stack;
    SipAgentAccounts &m_accounts;
    SipAgentEvents &m_events;
    SipFailureReasons &m_failures;
    std::vector<Entry> m_calls;
    // Set while "call" invites: the callbacks fire before invite returns.
    bool m_placing = false;
    QString m_placingAccountId;
    Entry *m_replacing = nullptr;
    std::shared_ptr<HoldWait> m_holdWait;
    HoldSettled m_holdSettled;
    std::function<qint64()> m_clockMs;
    int m_noAudioTimeoutMs;
    int m_lastSipfragCode = 0;
};
