#pragma once

#include "platform/sip_agent/linphone_sip_agent.h"
#include "platform/sip_agent/sip_agent_sound.h"
#include "platform/sip_agent/sip_datagram_filter.h"
#include "platform/sip_channel_contract.h"

#include <QString>

#include <functional>
#include <memory>

#include <linphone++/linphone.hh>

class SipAgentEvents;
struct belle_sip_main_loop;

// The SIP stack of the agent: the liblinphone core with its configuration, transports, settings
// of the last "initialize" (User-Agent, codecs, DTMF mode), audio and TLS verification.
// "initialize" only takes the settings; the core, its threads and codecs are created and started
// by the first registration (or audio warm-up), whose keep-alive period the core is created with:
// a start without an account costs nothing. "dispose" releases it.
class SipAgentStack {
public:
    SipAgentStack(const LinphoneSipAgent::Options &options, QString folder, SipAgentEvents &events,
                  std::shared_ptr<linphone::CoreListener> listener);
    ~SipAgentStack();
    SipAgentStack(const SipAgentStack &) = delete;
    SipAgentStack &operator=(const SipAgentStack &) = delete;

    // Called on the stack's thread when something the stack's socket brought needs a turn of the
    // agent (a refused datagram's log line): ends the loop's sleep.
    void setActivity(std::function<void()> activity) { m_activity = std::move(activity); }

    // "initialize" was received (and no "dispose" since).
    bool isInitialized() const { return m_initialized; }
    // The core exists.
    bool exists() const { return m_core != nullptr; }
    bool isStarted() const { return m_core && m_started; }
    // Only while exists().
    const std::shared_ptr<linphone::Core> &core() const { return m_core; }
    const SipStackSettings &settings() const { return m_settings; }
    // Refuses with NOT_INITIALIZED before "initialize".
    void require(const QString &method) const;

    // Takes the settings of "initialize"; a running stack is kept (registrations and a call in
    // progress survive) and takes the new settings at once.
    void initialize(const SipStackSettings &settings);
    // Creates and starts the stack when it has not started yet; verify: whether TLS certificates
    // are checked from the start.
    //
    // The period of the stack's own keep-alive (on TCP and TLS connections) is one setting of the
    // whole stack, read once when its core is created, which is here: the account whose
    // registration starts the stack (keepAliveSeconds > 0, named by who) decides it for every
    // connection until the stack is created anew. A later account asking for another period is
    // told so in the log.
    void ensureStarted(int keepAliveSeconds, bool verify, const QString &who = {});
    // An account of that transport is added: the stack listens on UDP only once one uses UDP (or
    // the settings of "initialize" do), binding it on a running stack then.
    void useTransport(TransportType transport);
    // The stack's own keep-alive (a double CRLF on each connection, at the stack's period) on or
    // off: on while a TCP or TLS account keeps its connection alive. UDP accounts have their own
    // (SipAgentKeepAlive).
    void enableKeepAlive(bool on);
    // What the stack's SIP socket receives passes through this first (see SipReceiveGuard::Tap).
    void setReceiveTap(SipReceiveGuard::Tap tap);

    // TLS server certificates verified or not (one setting for the whole stack). reconnect: drop
    // the open connections so that none opened without verification carries traffic on.
    void setVerification(bool verify, bool reconnect);

    // The SRTP policy ("none", "optional", "mandatory") for what the stack offers and accepts
    // next. One setting of the stack: set for each call by the account it goes through.
    void applyMediaEncryption(const QString &policy);

    // The machine's address changed (see SipAgentAddressWatch): false drops the stack's
    // connections and registrations, true registers and reconnects again.
    void setNetworkReachable(bool reachable);

    // Before a call or an answer: the devices of the sound server there is now; refuses with
    // AUDIO_DEVICE when the microphone or speaker (or the file input) is missing (SipAgentSound).
    void requireAudio(const QString &what);
    // The devices looked up again outside a call.
    void warmUpAudio(const QString &what);
    // Whether the current call's sound lost its device since requireAudio (once per loss).
    bool takeAudioLoss();

    // Ends every call of the stack (before the wrappers of calls and accounts are dropped).
    void terminateAllCalls();
    // Releases the stack; the wrappers of calls and accounts must already be gone.
    void destroy();

    // One turn of the stack: runs what is due and delivers its callbacks.
    void iterate();
    // The stack's own main loop (sockets and timers) while it runs; null otherwise.
    belle_sip_main_loop *mainLoop() const;
    // How many cores were created.
    int stacksCreated() const { return m_stacksCreated; }
    // The entries of the stack's own call history it holds (none: it keeps none).
    int callLogCount() const;

private:
    void createCore();
    void removeOldCallHistory();
    void releaseCore();
    void applySettings();
    void applyCodecs();
    void applyDtmf();
    // After the stack (re)binds its SIP sockets: no other socket may share the UDP port.
    void keepSipPortExclusive();
    void applyTransports();
    // Logs a refusal of the guards in front of the stack's sockets.
    std::function<void(const QString &)> refusalReport();

    const LinphoneSipAgent::Options &m_options;
    QString m_folder;
    SipAgentEvents &m_events;
    std::shared_ptr<linphone::CoreListener> m_listener;
    std::shared_ptr<linphone::Core> m_core;
    bool m_started = false;
    bool m_initialized = false;
    int m_stacksCreated = 0;
    bool m_verifying = true;
    int m_keepAliveSeconds = 30;
    // An account (or the settings of "initialize") uses UDP; the stack's transports bind it.
    bool m_udpWanted = false;
    bool m_udpBound = false;
    // The UDP port whose datagrams SipReceiveGuard checks (0: none).
    int m_guardedPort = 0;
    std::function<void()> m_activity;
    QString m_keepAliveDecidedBy;
    SipReceiveGuard::Tap m_receiveTap;
    SipAgentSound m_sound;
    SipStackSettings m_settings;
};
