#include "platform/sip_agent/linphone_sip_agent.h"

#include "base/serial_queue.h"
#include "platform/sip_agent/sip_agent_accounts.h"
#include "platform/sip_agent/sip_agent_calls.h"
#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_agent_failures.h"
#include "platform/sip_agent/sip_agent_stack.h"
#include "platform/sip_agent/sip_agent_text.h"
#include "platform/sip_channel_contract.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <linphone++/linphone.hh>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <set>
#include <utility>

using namespace std::chrono_literals;

namespace {

// How long "setHold" waits for the far end to answer its re-INVITE. A re-INVITE normally takes
// a few tens of milliseconds on a working path; a far end that has not answered after 10 s will
// not (the transaction itself gives up after 32 s), and the phone screen must not show "on hold"
// for a call whose media direction never changed.
constexpr int holdWaitMs = 10000;

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sip");
}

} // namespace

// The agent: a dispatcher that decodes each command (every argument checked by the channel
// contract) and hands it to the part of the agent it concerns: the stack, the accounts or the
// calls. The stack's callbacks arrive through the listener inside iterate() and leave as events.
class LinphoneSipAgent::Impl {
public:
    Impl(LinphoneSipAgent *q, Options options);
    ~Impl();

    QVariant handle(const QString &method, const std::optional<QVariantMap> &args);
    // Set by a command whose outcome arrives in a later callback (hold and resume).
    std::shared_ptr<SipAgentCalls::HoldWait> takeHoldWait() { return std::exchange(m_holdWait, nullptr); }

    void onLibraryLog(const std::string &domain, linphone::LogLevel level, const std::string &message);

    LinphoneSipAgent *q;
    Options options;
    QString folder;
    // Shared with the queued steps, so that a step still waiting when the agent goes away
    // never touches a queue that is gone.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>();

private:
    class Listener;
    class LogTap;

    QVariant dispatch(const SipCommand &command);
    QVariant run(SipPlainCommand command);
    void warmUpAudio();
    void destroyStack();
    void iterate();
    void onListenerError(const QString &error, const QVariantMap &event);

    SipAgentEvents m_events;
    SipFailureReasons m_failures;
    std::shared_ptr<Listener> m_listener;
    SipAgentStack m_stack;
    SipAgentAccounts m_accounts;
    SipAgentCalls m_calls;
    QTimer m_iterateTimer;
    std::shared_ptr<SipAgentCalls::HoldWait> m_holdWait;
};

// Forwards the stack's callbacks to the agent; cut off while the stack is being released.
class LinphoneSipAgent::Impl::Listener : public linphone::CoreListener {
public:
    SipAgentAccounts *accounts = nullptr;
    SipAgentCalls *calls = nullptr;

    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &,
                                           const std::shared_ptr<linphone::Account> &account,
                                           linphone::RegistrationState state, const std::string &message) override
    {
        if (accounts) {
            accounts->onRegistrationState(account, state, message);
        }
    }
    void onCallStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                            linphone::Call::State state, const std::string &message) override
    {
        if (calls) {
            calls->onCallState(call, state, message);
        }
    }
    void onTransferStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                linphone::Call::State state) override
    {
        if (calls) {
            calls->onTransferState(call, state);
        }
    }
    void onCallEncryptionChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                 bool on, const std::string &) override
    {
        if (calls) {
            calls->onEncryptionChanged(call, on);
        }
    }
};

// The library's log is process-wide. Lines written on the UI thread (the SIP stack runs there)
// reach every live agent at once; lines of the media threads hop over to the UI thread.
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

    void add(Impl *impl) { m_agents.insert(impl); }
    void remove(Impl *impl) { m_agents.erase(impl); }

    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &, const std::string &domain,
                             linphone::LogLevel level, const std::string &message) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            deliver(domain, level, message);
            return;
        }
        QMetaObject::invokeMethod(
            app, [domain, level, message] { LogTap::instance().deliver(domain, level, message); },
            Qt::QueuedConnection);
    }

private:
    void deliver(const std::string &domain, linphone::LogLevel level, const std::string &message)
    {
        const auto agents = m_agents;
        for (Impl *impl : agents) {
            if (m_agents.count(impl)) {
                impl->onLibraryLog(domain, level, message);
            }
        }
    }
    std::set<Impl *> m_agents;
};

LinphoneSipAgent::Impl::Impl(LinphoneSipAgent *q, Options opts)
    : q(q), options(std::move(opts)),
      folder(QDir::cleanPath(QDir(options.folder.isEmpty() ? defaultFolder() : options.folder).absolutePath())),
      m_events(q), m_listener(std::make_shared<Listener>()), m_stack(options, folder, m_events, m_listener),
      m_accounts(m_stack, m_events, m_failures, options.registrationExpires),
      m_calls(m_stack, m_accounts, m_events, m_failures)
{
    m_listener->accounts = &m_accounts;
    m_listener->calls = &m_calls;
    m_events.setListenerErrorHandler(
        [this](const QString &error, const QVariantMap &event) { onListenerError(error, event); });
    m_iterateTimer.setInterval(qMax(1, options.iterateIntervalMs));
    QObject::connect(&m_iterateTimer, &QTimer::timeout, q, [this] { iterate(); });
    LogTap::instance().add(this);
}

LinphoneSipAgent::Impl::~Impl()
{
    LogTap::instance().remove(this);
    m_iterateTimer.stop();
    m_events.clear();
    destroyStack();
}

// A listener that throws is the listener's fault: the event is dropped for it, the agent and the
// other listeners go on. The report reaches the debug log as a "log" event, unless reporting
// itself is what failed.
void LinphoneSipAgent::Impl::onListenerError(const QString &error, const QVariantMap &event)
{
    static const QString prefix = QStringLiteral("SIP イベントの処理で例外が発生しました（破棄して続行）: ");
    qWarning("%s%s", qPrintable(prefix), qPrintable(error));
    const bool isReport = event.value(SipEventKey::type) == SipEventType::log
                          && event.value(SipEventKey::message).toString().startsWith(prefix);
    if (!isReport) {
        m_events.log(prefix + event.value(SipEventKey::type).toString() + QStringLiteral(": ") + error);
    }
}

void LinphoneSipAgent::Impl::iterate()
{
    m_stack.iterate();
    m_events.flush();
}

QVariant LinphoneSipAgent::Impl::handle(const QString &method, const std::optional<QVariantMap> &args)
{
    const QVariant result = dispatch(decodeSipCommand(method, args));
    if (!m_calls.any()) {
        m_calls.restoreIdleEncryption();
    }
    // Let what the command started go out at once rather than at the next timer tick.
    iterate();
    if (m_stack.isStarted() && !m_iterateTimer.isActive()) {
        m_iterateTimer.start();
    }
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
    m_stack.reloadSoundDevices();
    m_stack.requireAudio(QStringLiteral("warmUpAudio"));
}

void LinphoneSipAgent::Impl::destroyStack()
{
    if (!m_stack.exists()) {
        return;
    }
    m_iterateTimer.stop();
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
{}

LinphoneSipAgent::~LinphoneSipAgent() = default;

QString LinphoneSipAgent::folder() const { return d->folder; }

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
    // Each command starts on a turn of its own, never inside a callback of the stack.
    co_await QCoro::sleepFor(0ms);
    if (!self) {
        agentGone(method);
    }
    QVariant result = impl->handle(method, arguments);
    if (auto wait = impl->takeHoldWait()) {
        const std::shared_ptr<OneShotEvent> done = wait->done;
        QTimer::singleShot(holdWaitMs, [done] { done->fire(); });
        co_await *done;
        if (!self) {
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
