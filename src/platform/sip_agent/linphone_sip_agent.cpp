#include "platform/sip_agent/linphone_sip_agent.h"

#include "base/one_shot.h"
#include "base/task_util.h"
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
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How long "setHold" waits for the far end to answer its re-INVITE. A re-INVITE normally takes
// a few tens of milliseconds on a working path; a far end that has not answered after 10 s will
// not (the transaction itself gives up after 32 s), and the phone screen must not show "on hold"
// for a call whose media direction never changed.
constexpr auto holdWait = 10s;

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
    // The agent went away before the answer came.
    bool aborted = false;
};

// One command in the agent's line, run on the SIP thread in order of arrival.
struct LineCommand {
    QString method;
    std::optional<QVariantMap> arguments;
    // SIP thread, once the command has ended: its result, or what it failed with.
    std::function<void(const QVariant &result, std::exception_ptr error)> done;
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
    // UI thread: the SIP thread reads the commands from that socket from now on.
    void serve(int descriptor, Intake intake);
    Counters counters() const;

    void onLibraryLog(const std::string &domain, linphone::LogLevel level, const std::string &message);
    SipAgentLoop &loop() { return m_loop; }

    LinphoneSipAgent *q;
    Options options;
    QString folder;

private:
    class Listener;
    class LogTap;

    // SIP thread: the line of commands. A command is taken in (a task of the loop), runs when the
    // one before it has ended, and ends with its answer, or for a hold or resume once the far end
    // has answered (holdSettled, or the time limit seen in a turn).
    void take(LineCommand command);
    void runLine();
    void onHoldSettled(const std::shared_ptr<SipAgentCalls::HoldWait> &wait);
    void endHoldWait();
    // SIP thread: the socket's commands (serve()).
    void readCommands();
    void endIntake(const QString &reason, bool unreadable);
    // SIP thread (or the UI thread while there is none): one command to its answer.
    void execute(const LineCommand &command, QVariant &result, std::exception_ptr &error);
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
    // Any thread: to the socket's reader on its own thread, after what was handed there before.
    void toIntake(std::function<void()> fn);

    std::function<qint64()> m_clock;
    SipAgentEvents m_events;
    SipFailureReasons m_failures;
    std::shared_ptr<Listener> m_listener;
    SipAgentStack m_stack;
    SipAgentAccounts m_accounts;
    SipAgentCalls m_calls;
    std::shared_ptr<SipAgentCalls::HoldWait> m_holdWait;
    // SIP thread: commands waiting for their turn, and the hold or resume that waits for the far
    // end (the line's head) with its result and time limit.
    std::deque<LineCommand> m_line;
    bool m_inLine = false;
    struct HoldInWait {
        LineCommand command;
        QVariant result;
        std::shared_ptr<SipAgentCalls::HoldWait> wait;
        std::chrono::steady_clock::time_point deadline;
    };
    std::optional<HoldInWait> m_holdInWait;
    // SIP thread: the socket the commands come on (serve()), and where what it brings goes.
    int m_intakeFd = -1;
    SipAgentFrames m_intakeFrames;
    Intake m_intake;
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
                  wait->reached = reached;
                  wait->lost = lost;
                  wait->settled = true;
                  onHoldSettled(wait);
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
            m_loop.unwatch();
        });
        m_loop.stop();
    }
    if (m_intakeFd >= 0) {
        ::close(m_intakeFd);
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

void LinphoneSipAgent::Impl::toIntake(std::function<void()> fn)
{
    // Through the agent's own queue, as the events go: an answer never overtakes the events of
    // its command.
    toUi([context = QPointer<QObject>(m_intake.context), fn = std::move(fn)] {
        if (context) {
            fn();
        }
    });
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
    LineCommand command{method, args, [this, reply](const QVariant &result, std::exception_ptr error) {
                            toUi([reply, result, error] {
                                if (error) {
                                    reply->result.fail(error);
                                } else {
                                    reply->result.set(result);
                                }
                            });
                        }};
    // Until "initialize" there is no SIP thread (and no stack): what comes before (questions, an
    // unregistration of nothing, a refusal) is answered here, with nothing else running.
    if (!m_loop.isRunning() && method != SipStackSettings::method) {
        QVariant result;
        std::exception_ptr error;
        execute(command, result, error);
        command.done(result, error);
        return;
    }
    m_loop.post([this, command = std::move(command)]() mutable { take(std::move(command)); });
}

void LinphoneSipAgent::Impl::serve(int descriptor, Intake intake)
{
    m_intake = std::move(intake);
    m_loop.post([this, descriptor] {
        m_intakeFd = descriptor;
        m_loop.watch(descriptor, [this] { readCommands(); });
    });
}

void LinphoneSipAgent::Impl::readCommands()
{
    std::vector<QByteArray> frames;
    const QString ended = m_intakeFrames.read(m_intakeFd, frames);
    for (const QByteArray &payload : frames) {
        std::optional<SipAgentMessage::Any> message = SipAgentMessage::decode(payload);
        if (const auto *end = message ? std::get_if<SipAgentMessage::EndDialog>(&*message) : nullptr) {
            toIntake([this, record = end->record] { m_intake.endDialog(record); });
            continue;
        }
        auto *command = message ? std::get_if<SipAgentMessage::Command>(&*message) : nullptr;
        if (!command) {
            // Only the application writes here; anything else means the two do not fit together.
            endIntake(QStringLiteral("unreadable message"), true);
            return;
        }
        const quint64 id = command->id;
        const QString method = command->method;
        // A task of its own: the reader may be inside a sleep of the stack, which it ends.
        m_loop.post([this, id, method, arguments = std::move(command->arguments)] {
            take({method, arguments, [this, id, method](const QVariant &result, std::exception_ptr error) {
                      SipAgentMessage::Reply reply;
                      reply.id = id;
                      if (error) {
                          reply.ok = false;
                          try {
                              std::rethrow_exception(error);
                          } catch (const NativeChannelError &e) {
                              reply.code = e.code();
                              reply.message = e.message();
                          } catch (...) {
                              reply.code = QStringLiteral("AGENT_ERROR");
                              reply.message = method + QStringLiteral(": ") + errorText(std::current_exception());
                          }
                      } else {
                          reply.result = result;
                      }
                      toIntake([this, reply] { m_intake.reply(reply); });
                  }});
        });
    }
    if (!ended.isEmpty()) {
        endIntake(ended, false);
    }
}

void LinphoneSipAgent::Impl::endIntake(const QString &reason, bool unreadable)
{
    m_loop.unwatch();
    ::close(std::exchange(m_intakeFd, -1));
    toIntake([this, reason, unreadable] { m_intake.ended(reason, unreadable); });
}

void LinphoneSipAgent::Impl::take(LineCommand command)
{
    m_line.push_back(std::move(command));
    runLine();
}

void LinphoneSipAgent::Impl::runLine()
{
    // One at a time: a command that waits for the far end holds the line.
    while (!m_inLine && !m_holdInWait && !m_line.empty()) {
        m_inLine = true;
        LineCommand command = std::move(m_line.front());
        m_line.pop_front();
        QVariant result;
        std::exception_ptr error;
        execute(command, result, error);
        auto wait = std::exchange(m_holdWait, nullptr);
        m_inLine = false;
        if (wait && !error) {
            m_holdInWait = HoldInWait{std::move(command), result, wait, std::chrono::steady_clock::now() + holdWait};
            if (wait->settled) {
                endHoldWait();
            }
            continue;
        }
        // After the events the command caused: both go to the UI thread in this order.
        command.done(result, error);
    }
}

void LinphoneSipAgent::Impl::onHoldSettled(const std::shared_ptr<SipAgentCalls::HoldWait> &wait)
{
    // Inside the stack's callback: the command ends (and the next one starts) after this turn,
    // whose events go first.
    if (m_holdInWait && m_holdInWait->wait == wait) {
        m_loop.post([this] {
            if (m_holdInWait && m_holdInWait->wait->settled) {
                endHoldWait();
                runLine();
            }
        });
    }
}

void LinphoneSipAgent::Impl::endHoldWait()
{
    HoldInWait waited = std::move(*m_holdInWait);
    m_holdInWait.reset();
    std::exception_ptr error;
    try {
        SipAgentCalls::checkHoldWait(*waited.wait, waited.command.method);
    } catch (...) {
        error = std::current_exception();
    }
    waited.command.done(waited.result, error);
}

void LinphoneSipAgent::Impl::execute(const LineCommand &command, QVariant &result, std::exception_ptr &error)
{
    // The library's log is read from before the first stack is created.
    if (!m_logTapped && m_loop.isLoopThread()) {
        m_logTapped = true;
        LogTap::instance().add(this);
    }
    try {
        result = handle(command.method, command.arguments);
    } catch (...) {
        error = std::current_exception();
        m_events.flush();
    }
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
    if (m_holdInWait && !m_holdInWait->wait->settled && std::chrono::steady_clock::now() >= m_holdInWait->deadline) {
        // No answer in time: the command fails, the next one starts (outside this turn).
        m_holdInWait->wait->settled = true;
        m_loop.post([this] {
            if (m_holdInWait) {
                endHoldWait();
                runLine();
            }
        });
    }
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

} // namespace

QCoro::Task<QVariant> LinphoneSipAgent::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    // The agent's own line keeps the commands in order (see Impl::runLine).
    QPointer<LinphoneSipAgent> self(this);
    auto reply = std::make_shared<CommandReply>();
    d->post(method, arguments, reply);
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
    co_return result;
}

void LinphoneSipAgent::serve(int descriptor, Intake intake) { d->serve(descriptor, std::move(intake)); }
