#include "platform/sip_agent/linphone_sip_agent.h"

#include "base/one_shot.h"
#include "base/serial_queue.h"
#include "platform/sip_agent/sip_agent_accounts.h"
#include "platform/sip_agent/sip_agent_address_watch.h"
#include "platform/sip_agent/sip_agent_calls.h"
#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_failures.h"
#include "platform/sip_agent/sip_agent_loop.h"
#include "platform/sip_agent/sip_agent_stack.h"
#include "platform/sip_agent/sip_agent_text.h"
#include "platform/sip_agent/sip_dialog_ender.h"
#include "platform/sip_channel_contract.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <linphone++/linphone.hh>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

using namespace std::chrono_literals;

namespace {

// How long "setHold" waits for the far end to answer its re-INVITE. A re-INVITE normally takes
// a few tens of milliseconds on a working path; a far end that has not answered after 10 s will
// not (the transaction itself gives up after 32 s), and the phone screen must not show "on hold"
// for a call whose media direction never changed.
constexpr int holdWaitMs = 10000;

// While a registration, a call set-up or a hold waits for the far end, the stack is iterated this
// often, so that what the stack's callbacks start (the ACK after a 200 OK, a retry with
// credentials after a challenge) leaves at once.
constexpr int quickSleepMs = 1;
// After a command or a callback the agent stays quick this long: requests it started may still be
// answered (an unregistration, a transfer's progress).
constexpr qint64 quickWindowMs = 200;

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sip");
}

std::function<qint64()> steadyClock()
{
    return [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
}

} // namespace

// The answer of one command, handed from the SIP thread to the command waiting on the UI thread.
struct CommandReply {
    OneShot<QVariant> result;
    std::shared_ptr<SipAgentCalls::HoldWait> holdWait;
    // The agent went away before the answer came.
    bool aborted = false;
};

// The agent: a dispatcher that decodes each command (every argument checked by the channel
// contract) and hands it to the part of the agent it concerns: the stack, the accounts or the
// calls. Everything but the UI-side delivery runs on the SIP thread (loop); the stack's callbacks
// arrive through the listener inside its iterate or sleep and leave as events.
class LinphoneSipAgent::Impl {
public:
    Impl(LinphoneSipAgent *q, Options options);
    ~Impl();

    // UI thread: runs the command on the SIP thread; the reply resolves on the UI thread.
    void post(const QString &method, const std::optional<QVariantMap> &args, std::shared_ptr<CommandReply> reply);
    Counters counters() const;

    void onLibraryLog(const std::string &domain, linphone::LogLevel level, const std::string &message);
    SipAgentLoop &loop() { return m_loop; }

    LinphoneSipAgent *q;
    Options options;
    QString folder;
    // Shared with the queued steps, so that a step still waiting when the agent goes away
    // never touches a queue that is gone.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>();

private:
    class Listener;
    class LogTap;

    // SIP thread (or the UI thread while there is none).
    void execute(const QString &method, const std::optional<QVariantMap> &args,
                 const std::shared_ptr<CommandReply> &reply);
    QVariant handle(const QString &method, const std::optional<QVariantMap> &args);
    QVariant dispatch(const SipCommand &command);
    QVariant run(SipPlainCommand command);
    void warmUpAudio();
    void destroyStack();
    void turn();
    int sleepMs();
    void noteActivity();
    void syncMainLoop();

    // UI thread.
    static void abort(CommandReply &reply);
    void toUi(std::function<void()> fn);
    void deliver(const std::vector<QVariantMap> &events);

    std::function<qint64()> m_clock;
    SipAgentEvents m_events;
    SipFailureReasons m_failures;
    std::shared_ptr<Listener> m_listener;
    SipAgentStack m_stack;
    SipAgentAccounts m_accounts;
    SipAgentCalls m_calls;
    std::shared_ptr<SipAgentCalls::HoldWait> m_holdWait;
    qint64 m_lastActivityAt = 0;
    bool m_logTapped = false;
    std::atomic<int> m_stacksCreated{0};
    std::atomic<int> m_stackCallLogs{0};
    // UI thread: replies not yet resolved, and whether the agent is going away.
    std::vector<std::weak_ptr<CommandReply>> m_replies;
    bool m_dying = false;
    // SIP thread: tells the stack when the machine's address changes.
    SipAgentAddressWatch m_addressWatch;
    // Last member: the thread stops before the parts it works on go away.
    SipAgentLoop m_loop;
};

// Forwards the stack's callbacks to the agent; cut off while the stack is being released.
class LinphoneSipAgent::Impl::Listener : public linphone::CoreListener {
public:
    SipAgentAccounts *accounts = nullptr;
    SipAgentCalls *calls = nullptr;
    // Every callback ends the loop's sleep, so that what it queued leaves at once.
    std::function<void()> activity;

    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &,
                                           const std::shared_ptr<linphone::Account> &account,
                                           linphone::RegistrationState state, const std::string &message) override
    {
        if (accounts) {
            accounts->onRegistrationState(account, state, message);
            activity();
        }
    }
    void onCallStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                            linphone::Call::State state, const std::string &message) override
    {
        if (calls) {
            calls->onCallState(call, state, message);
            activity();
        }
    }
    void onTransferStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                linphone::Call::State state) override
    {
        if (calls) {
            calls->onTransferState(call, state);
            activity();
        }
    }
    void onCallEncryptionChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                 bool on, const std::string &) override
    {
        if (calls) {
            calls->onEncryptionChanged(call, on);
            activity();
        }
    }
};

// The library's log is process-wide and written on several threads. A line reaches each live
// agent on its SIP thread: at once when it was written there (the transport cause of a failure
// must be known before the failure's own callback), posted otherwise.
class LinphoneSipAgent::Impl::LogTap : public linphone::LoggingServiceListener {
public:
    static LogTap &instance()
    {
        static std::shared_ptr<LogTap> tap = [] {
            auto t = std::make_shared<LogTap>();
            auto service = linphone::LoggingService::get();
            service->setLogLevelMask(static_cast<unsigned>(linphone::LogLevel::Warning)
                                     | static_cast<unsigned>(linphone::LogLevel::Error)
                                     | static_cast<unsigned>(linphone::LogLevel::Fatal));
            service->addListener(t);
            return t;
        }();
        return *tap;
    }

    void add(Impl *impl)
    {
        std::lock_guard lock(m_mutex);
        m_agents.insert(impl);
    }
    void remove(Impl *impl)
    {
        std::lock_guard lock(m_mutex);
        m_agents.erase(impl);
    }

    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &, const std::string &domain,
                             linphone::LogLevel level, const std::string &message) override
    {
        std::lock_guard lock(m_mutex);
        for (Impl *impl : m_agents) {
            if (impl->loop().isLoopThread()) {
                impl->onLibraryLog(domain, level, message);
            } else {
                impl->loop().post([impl, domain, level, message] { impl->onLibraryLog(domain, level, message); });
            }
        }
    }

private:
    std::recursive_mutex m_mutex;
    std::set<Impl *> m_agents;
};

LinphoneSipAgent::Impl::Impl(LinphoneSipAgent *q, Options opts)
    : q(q), options(std::move(opts)),
      folder(QDir::cleanPath(QDir(options.folder.isEmpty() ? defaultFolder() : options.folder).absolutePath())),
      m_clock(options.clockMs ? options.clockMs : steadyClock()),
      m_events([this](std::vector<QVariantMap> batch) { toUi([this, batch] { deliver(batch); }); }),
      m_listener(std::make_shared<Listener>()), m_stack(options, folder, m_events, m_listener),
      m_accounts(m_stack, m_events, m_failures, options.registrationExpires),
      m_calls(m_stack, m_accounts, m_events, m_failures, m_clock, options.noAudioTimeoutSeconds * 1000,
              [this](std::shared_ptr<SipAgentCalls::HoldWait> wait, bool reached, bool lost) {
                  toUi([wait, reached, lost] {
                      wait->reached = reached;
                      wait->lost = lost;
                      wait->done->fire();
                  });
              }),
      m_addressWatch([this](bool reachable) {
          m_stack.setNetworkReachable(reachable);
          noteActivity();
          m_loop.interruptSleep();
      }),
      m_loop([this] { turn(); }, [this] { return sleepMs(); })
{
    m_listener->accounts = &m_accounts;
    m_listener->calls = &m_calls;
    m_listener->activity = [this] {
        noteActivity();
        m_loop.interruptSleep();
    };
    m_stack.setActivity(m_listener->activity);
}

LinphoneSipAgent::Impl::~Impl()
{
    if (m_loop.isRunning()) {
        m_loop.post([this] {
            m_events.clear();
            destroyStack();
        });
        m_loop.stop();
    }
    if (m_logTapped) {
        LogTap::instance().remove(this);
    }
    m_dying = true;
    const auto replies = std::exchange(m_replies, {});
    for (const auto &weak : replies) {
        if (auto reply = weak.lock()) {
            abort(*reply);
        }
    }
}

void LinphoneSipAgent::Impl::abort(CommandReply &reply)
{
    reply.aborted = true;
    reply.result.fail(std::make_exception_ptr(
        NativeChannelError(QStringLiteral("DISPOSED"), QStringLiteral("the SIP agent is gone"))));
}

void LinphoneSipAgent::Impl::toUi(std::function<void()> fn)
{
    QMetaObject::invokeMethod(q, std::move(fn), Qt::QueuedConnection);
}

void LinphoneSipAgent::Impl::post(const QString &method, const std::optional<QVariantMap> &args,
                                  std::shared_ptr<CommandReply> reply)
{
    if (m_dying) {
        abort(*reply);
        return;
    }
    m_replies.erase(std::remove_if(m_replies.begin(), m_replies.end(), [](const auto &w) { return w.expired(); }),
                    m_replies.end());
    m_replies.push_back(reply);
    // Until "initialize" there is no SIP thread (and no stack): what comes before (questions, an
    // unregistration of nothing, a refusal) is answered here, with nothing else running.
    if (!m_loop.isRunning() && method != SipStackSettings::method) {
        execute(method, args, reply);
        return;
    }
    m_loop.post([this, method, args, reply] { execute(method, args, reply); });
}

void LinphoneSipAgent::Impl::execute(const QString &method, const std::optional<QVariantMap> &args,
                                     const std::shared_ptr<CommandReply> &reply)
{
    // The library's log is read from before the first stack is created.
    if (!m_logTapped && m_loop.isLoopThread()) {
        m_logTapped = true;
        LogTap::instance().add(this);
    }
    QVariant result;
    std::exception_ptr error;
    try {
        result = handle(method, args);
    } catch (...) {
        error = std::current_exception();
        m_events.flush();
    }
    auto wait = std::exchange(m_holdWait, nullptr);
    // After the events the command caused: both go to the UI thread in this order.
    toUi([reply, result, error, wait] {
        reply->holdWait = wait;
        if (error) {
            reply->result.fail(error);
        } else {
            reply->result.set(result);
        }
    });
}

LinphoneSipAgent::Counters LinphoneSipAgent::Impl::counters() const
{
    const SipAgentLoop::Counters c = m_loop.counters();
    return {.stacksCreated = m_stacksCreated.load(),
            .threadStarted = m_loop.isRunning(),
            .turns = c.turns,
            .sleeps = c.sleeps,
            .idleSleeps = c.idleSleeps,
            .lastSleepMs = c.lastSleepMs,
            .stackCallLogs = m_stackCallLogs.load()};
}

void LinphoneSipAgent::Impl::deliver(const std::vector<QVariantMap> &events)
{
    // The word on the agent's dialogs goes to the application only, never to SipChannel's
    // listeners.
    QPointer<LinphoneSipAgent> self(q);
    std::vector<QVariantMap> channel;
    for (const QVariantMap &e : events) {
        if (!SipAgentEvents::isDialogReport(e)) {
            channel.push_back(e);
        } else if (const auto record = SipAgentEvents::reportRecord(e)) {
            emit q->dialogLive(*record);
        } else {
            emit q->dialogOver(SipAgentEvents::reportKey(e));
        }
        if (!self) {
            return;
        }
    }
    if (!channel.empty()) {
        q->deliver(channel);
    }
}

void LinphoneSipAgent::Impl::noteActivity() { m_lastActivityAt = m_clock(); }

void LinphoneSipAgent::Impl::turn()
{
    m_stack.iterate();
    m_calls.endIfAudioLost();
    m_calls.endCallsWithoutAudio();
    m_calls.reportDialogs();
    m_events.flush();
}

int LinphoneSipAgent::Impl::sleepMs()
{
    if (!m_stack.isStarted()) {
        return SipAgentLoop::idleSleepMs();
    }
    if (m_calls.inSetup() || m_accounts.inProgress() || m_clock() - m_lastActivityAt < quickWindowMs) {
        return quickSleepMs;
    }
    if (m_calls.any()) {
        return qMax(1, options.iterateIntervalMs);
    }
    return SipAgentLoop::idleSleepMs();
}

void LinphoneSipAgent::Impl::syncMainLoop()
{
    m_loop.setMainLoop(m_stack.mainLoop());
    m_addressWatch.watch(m_stack.mainLoop());
    m_stacksCreated = m_stack.stacksCreated();
    m_stackCallLogs = m_stack.callLogCount();
}

QVariant LinphoneSipAgent::Impl::handle(const QString &method, const std::optional<QVariantMap> &args)
{
    noteActivity();
    QVariant result = dispatch(decodeSipCommand(method, args));
    if (!m_calls.any()) {
        m_calls.restoreIdleEncryption();
    }
    syncMainLoop();
    // Let what the command started go out at once, and its events before its answer.
    turn();
    return result;
}

QVariant LinphoneSipAgent::Impl::dispatch(const SipCommand &command)
{
    struct Visitor {
        Impl &d;
        QVariant operator()(const SipStackSettings &s)
        {
            d.m_listener->accounts = &d.m_accounts;
            d.m_listener->calls = &d.m_calls;
            d.m_stack.initialize(s);
            return {};
        }
        QVariant operator()(const SipRegistration &r)
        {
            d.m_accounts.registerActive(r);
            return {};
        }
        QVariant operator()(const OrgAccountRegistration &r)
        {
            d.m_accounts.registerOrgAccount(r);
            return {};
        }
        QVariant operator()(const OrgAccountUnregistration &r)
        {
            d.m_accounts.unregisterOrgAccount(r.accountId);
            return {};
        }
        QVariant operator()(const SipCallRequest &r)
        {
            d.m_calls.call(r);
            return {};
        }
        QVariant operator()(const SipTransferRequest &r)
        {
            d.m_calls.transfer(r);
            return {};
        }
        QVariant operator()(const SipHoldRequest &r)
        {
            d.m_holdWait = d.m_calls.setHold(r);
            return {};
        }
        QVariant operator()(const SipDtmfRequest &r)
        {
            d.m_calls.sendDtmf(r);
            return {};
        }
        QVariant operator()(SipPlainCommand c) { return d.run(c); }
    };
    return std::visit(Visitor{*this}, command);
}

QVariant LinphoneSipAgent::Impl::run(SipPlainCommand command)
{
    switch (command) {
    case SipPlainCommand::unregister:
        m_accounts.unregisterActive();
        break;
    case SipPlainCommand::answer:
        m_calls.answer();
        break;
    case SipPlainCommand::hangup:
        m_calls.hangup();
        break;
    case SipPlainCommand::hasActiveCall:
        return QVariant(m_calls.hasActiveCall());
    case SipPlainCommand::warmUpAudio:
        warmUpAudio();
        break;
    case SipPlainCommand::dispose:
        destroyStack();
        break;
    }
    return {};
}

void LinphoneSipAgent::Impl::warmUpAudio()
{
    m_stack.require(QStringLiteral("warmUpAudio"));
    m_stack.ensureStarted(0, m_accounts.wantsVerification());
    m_stack.warmUpAudio(QStringLiteral("warmUpAudio"));
}

void LinphoneSipAgent::Impl::destroyStack()
{
    m_loop.setMainLoop(nullptr);
    m_addressWatch.watch(nullptr);
    // Wrappers of calls and accounts must go before the stack stops, the stack last.
    m_stack.terminateAllCalls();
    m_calls.clear();
    m_accounts.clear();
    m_listener->accounts = nullptr;
    m_listener->calls = nullptr;
    m_stack.destroy();
}

void LinphoneSipAgent::Impl::onLibraryLog(const std::string &domain, linphone::LogLevel level,
                                          const std::string &message)
{
    const QString text = QString::fromStdString(message);
    m_calls.noteLogLine(text);
    m_failures.noteLogLine(text);
    if (level == linphone::LogLevel::Error || level == linphone::LogLevel::Fatal) {
        if (!SipAgentText::isNoise(text)) {
            m_events.log(QString::fromStdString(domain) + QStringLiteral(": ") + text.simplified());
        }
    }
}

// ---- the channel ------------------------------------------------------------------------

LinphoneSipAgent::LinphoneSipAgent(QObject *parent) : LinphoneSipAgent(Options{}, parent) {}

LinphoneSipAgent::LinphoneSipAgent(Options options, QObject *parent)
    : SipChannel(parent), d(std::make_unique<Impl>(this, std::move(options)))
{
    m_ender = new SipDialogEnder({d->options.rootCaPath, d->options.bindAddress}, this);
    connect(m_ender, &SipDialogEnder::ended, this, [this](const QString &key, const QString &line) {
        QPointer<LinphoneSipAgent> self(this);
        deliver({SipEventMaps::log(line)});
        if (self) {
            emit dialogOver(key);
        }
    });
}

void LinphoneSipAgent::endDialog(const SipDialogRecord &record)
{
    deliver(
        {SipEventMaps::log(QStringLiteral("停止した SIP エージェントの通話を相手側で終了します（BYE を送ります）"))});
    m_ender->end(record);
}

LinphoneSipAgent::~LinphoneSipAgent() = default;

QString LinphoneSipAgent::folder() const { return d->folder; }

LinphoneSipAgent::Counters LinphoneSipAgent::counters() const { return d->counters(); }

int LinphoneSipAgent::idleSleepMs() { return SipAgentLoop::idleSleepMs(); }

namespace {
[[noreturn]] void agentGone(const QString &method)
{
    throw NativeChannelError(QStringLiteral("DISPOSED"), method + QStringLiteral(": the SIP agent is gone"));
}

// One command as a step of the queue. The arguments are parameters of the coroutine (copied into
// its frame), not captures of a lambda coroutine.
QCoro::Task<QVariant> runCommand(QPointer<LinphoneSipAgent> self, LinphoneSipAgent::Impl *impl, QString method,
                                 std::optional<QVariantMap> arguments)
{
    if (!self) {
        agentGone(method);
    }
    auto reply = std::make_shared<CommandReply>();
    impl->post(method, arguments, reply);
    QVariant result;
    try {
        result = co_await reply->result;
    } catch (...) {
        if (reply->aborted) {
            agentGone(method);
        }
        throw;
    }
    if (reply->aborted || !self) {
        agentGone(method);
    }
    if (const auto wait = reply->holdWait) {
        const std::shared_ptr<OneShotEvent> done = wait->done;
        QTimer::singleShot(holdWaitMs, self.data(), [done] { done->fire(); });
        co_await *done;
        if (reply->aborted || !self) {
            agentGone(method);
        }
        SipAgentCalls::checkHoldWait(*wait, method);
    }
    co_return result;
}
} // namespace

QCoro::Task<QVariant> LinphoneSipAgent::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    QPointer<LinphoneSipAgent> self(this);
    Impl *impl = d.get();
    std::shared_ptr<SerialQueue> queue = impl->queue;
    auto step = [self, impl, queue, method, arguments]() { return runCommand(self, impl, method, arguments); };
    QCoro::Task<QVariant> task = queue->run(std::move(step));
    co_return co_await std::move(task);
}
