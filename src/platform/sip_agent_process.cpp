#include "platform/sip_agent_process.h"

#include "base/one_shot.h"
#include "platform/preferences.h"
#include "platform/sip_agent_wire.h"
#include "platform/sip_channel_contract.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The descriptor the agent finds its end of the socket pair on (see sip_agent_main.cpp).
constexpr int agentChannelFd = 3;
// The property of an agent's QProcess that keeps its process id.
constexpr char pidProperty[] = "agentPid";

QString signalText(int signal)
{
    const char *name = sigabbrev_np(signal);
    return QStringLiteral("シグナル %1 (SIG%2)").arg(signal).arg(QString::fromLatin1(name ? name : "?"));
}

NativeChannelError stoppedError(const QString &code, const QString &method, const QString &reason)
{
    return NativeChannelError(code, method + QStringLiteral(": ") + reason);
}

// A command answered here, its arguments checked as the agent checks them: null, with the reply
// failed as the agent fails it, when they are refused.
std::optional<SipCommand> checkedCommand(const QString &method, const std::optional<QVariantMap> &arguments,
                                         OneShot<QVariant> &reply)
{
    try {
        return decodeSipCommand(method, arguments);
    } catch (const NativeChannelError &) {
        reply.fail(std::current_exception());
        return std::nullopt;
    }
}

} // namespace

QString SipAgentProcess::stoppedText() { return QStringLiteral("SIP の処理が停止しました。再接続しています…"); }

QString SipAgentProcess::gaveUpText()
{
    return QStringLiteral("SIP の処理が繰り返し停止したため、自動の再接続を止めました。次の発信か登録の操作で"
                          "再接続します");
}

QString SipAgentProcess::storedInstanceId()
{
    Preferences &prefs = Preferences::instance();
    const QString stored = prefs.getString(instanceIdKey).value_or(QString());
    if (!QUuid::fromString(stored).isNull() && !stored.startsWith(QLatin1Char('{'))) {
        return stored;
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        prefs.setString(instanceIdKey, made);
    } catch (const PreferencesError &) {
        // This run keeps it; the next one makes another, as a stack without one would.
    }
    return made;
}

SipAgentProcess::SipAgentProcess(Options options, QObject *parent) : SipChannel(parent), m_options(std::move(options))
{
    m_commandTimer.setSingleShot(true);
    m_restartTimer.setSingleShot(true);
    m_endingTimer.setSingleShot(true);
    connect(&m_commandTimer, &AppTimer::timeout, this, [this] {
        const QString method = m_sent.empty() ? QString() : m_sent.front().method;
        stopped(QStringLiteral("\"%1\" に %2 ms 応答しません").arg(method).arg(m_options.commandTimeoutMs));
    });
    connect(&m_restartTimer, &AppTimer::timeout, this, [this] {
        if (m_state == State::restarting) {
            start();
        } else if (m_state == State::stopped && !m_dialogs.isEmpty() && !m_process) {
            startEnding();
        }
    });
    connect(&m_endingTimer, &AppTimer::timeout, this, [this] {
        endingOver(QStringLiteral("通話の終了が %1 ms で終わりませんでした").arg(m_options.endingLimitMs));
    });
}

SipAgentProcess::~SipAgentProcess()
{
    m_dying = true;
    m_commandTimer.stop();
    m_restartTimer.stop();
    m_endingTimer.stop();
    // The calls a dead agent left are not left to listen to silence when the application goes:
    // the agent running ends them before it exits (it has them already), and without one an
    // agent is started for them alone.
    QString why;
    if (!m_process && !m_dialogs.isEmpty() && launch([this] { sendDialogs(); }, &why) && m_wire) {
        m_wire->flush(m_options.exitGraceMs);
    }
    // The agent reads the end of its socket, releases the stack (unregistering) and exits.
    if (m_wire) {
        m_wire->close();
    }
    if (m_process) {
        m_process->disconnect(this);
        if (!m_process->waitForFinished(m_options.exitGraceMs)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    auto pending = std::exchange(m_sent, {});
    for (Pending &p : std::exchange(m_waiting, {})) {
        pending.push_back(std::move(p));
    }
    for (const Pending &p : pending) {
        if (p.reply) {
            p.reply->fail(std::make_exception_ptr(
                stoppedError(QStringLiteral("DISPOSED"), p.method, QStringLiteral("the SIP agent is gone"))));
        }
    }
}

qint64 SipAgentProcess::processId() const { return m_process ? m_process->processId() : 0; }

QCoro::Task<QVariant> SipAgentProcess::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    auto reply = std::make_shared<OneShot<QVariant>>();
    enqueue({m_nextId++, method, std::move(arguments), reply});
    QVariant result = co_await *reply;
    co_return result;
}

void SipAgentProcess::enqueue(Pending pending)
{
    if (m_dying) {
        pending.reply->fail(std::make_exception_ptr(
            stoppedError(QStringLiteral("DISPOSED"), pending.method, QStringLiteral("the SIP agent is gone"))));
        return;
    }
    if (m_state == State::idle && !m_initialize && answeredWithoutAgent(pending)) {
        return;
    }
    switch (m_state) {
    case State::running:
        send(std::move(pending));
        return;
    case State::restarting:
        m_waiting.push_back(std::move(pending));
        return;
    case State::stopped:
    case State::ending:
        answerWhileStopped(pending);
        return;
    case State::idle:
        m_waiting.push_back(std::move(pending));
        start();
        return;
    }
}

void SipAgentProcess::answerWhileStopped(const Pending &pending)
{
    const std::optional<SipCommand> command = checkedCommand(pending.method, pending.arguments, *pending.reply);
    if (!command) {
        return;
    }
    const auto *plain = std::get_if<SipPlainCommand>(&*command);
    if (plain && *plain == SipPlainCommand::hasActiveCall) {
        pending.reply->set(QVariant(false));
        return;
    }
    // What the application lets go of is not brought back by the user's restart.
    if (std::holds_alternative<OrgAccountUnregistration>(*command)
        || (plain && (*plain == SipPlainCommand::unregister || *plain == SipPlainCommand::dispose))) {
        remember(pending);
    }
    pending.reply->fail(
        std::make_exception_ptr(stoppedError(QStringLiteral("AGENT_STOPPED"), pending.method, gaveUpText())));
}

void SipAgentProcess::restartByUser()
{
    if ((m_state != State::stopped && m_state != State::ending) || m_dying) {
        return;
    }
    if (m_state == State::ending && !(m_wire && m_wire->isOpen())) {
        // It has ended the calls and is on its way out.
        endingOver(QStringLiteral("通話を終了しました"));
    }
    // A fresh minute of restarts.
    m_restartsAt.clear();
    // The agent that is ending the last one's calls carries on as the new one.
    const bool takeOver = m_state == State::ending;
    m_state = takeOver ? State::running : State::idle;
    m_endingTimer.stop();
    QPointer<SipAgentProcess> self(this);
    log(QStringLiteral("SIP エージェントを再起動します（利用者の操作）"));
    if (!self) {
        return;
    }
    emit agentStoppedChanged(false);
    if (!self) {
        return;
    }
    if (takeOver && m_state == State::running) {
        handOver();
    } else if (m_state == State::idle && (m_initialize || !m_dialogs.empty())) {
        start();
    }
}

bool SipAgentProcess::answeredWithoutAgent(const Pending &pending)
{
    // Without an agent, before any "initialize", there is no stack, no account and no call: the
    // question and the commands with nothing to act on get the agent's own answer here, so that a
    // start without an account starts no agent.
    const std::optional<SipCommand> command = checkedCommand(pending.method, pending.arguments, *pending.reply);
    if (!command) {
        return true;
    }
    if (std::holds_alternative<OrgAccountUnregistration>(*command)) {
        pending.reply->set(QVariant());
        return true;
    }
    const auto *plain = std::get_if<SipPlainCommand>(&*command);
    if (!plain) {
        return false;
    }
    switch (*plain) {
    case SipPlainCommand::hasActiveCall:
        pending.reply->set(QVariant(false));
        return true;
    case SipPlainCommand::unregister:
    case SipPlainCommand::hangup:
    case SipPlainCommand::dispose:
        pending.reply->set(QVariant());
        return true;
    case SipPlainCommand::answer:
    case SipPlainCommand::warmUpAudio:
        break;
    }
    return false;
}

void SipAgentProcess::start()
{
    QString why;
    m_state = State::running;
    if (!launch([this] { sendDialogs(); }, &why)) {
        stopped(QStringLiteral("SIP エージェントを起動できませんでした: ") + why, QStringLiteral("UNAVAILABLE"));
        return;
    }
    if (m_state == State::running && m_process) {
        handOver();
    }
}

bool SipAgentProcess::launch(const std::function<void()> &first, QString *why)
{
    if (m_options.agent.folder.isEmpty()) {
        m_options.agent.folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sip");
    }
    if (m_options.agent.instanceId.isEmpty()) {
        m_options.agent.instanceId = storedInstanceId();
    }
    if (!QFileInfo(m_options.program).isExecutable()) {
        *why = m_options.program + QStringLiteral(" がありません");
        return false;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int childEnd = pair[1];
    auto *process = new QProcess(this);
    process->setProgram(m_options.program);
    process->setArguments(QStringList{QStringLiteral("--channel-fd"), QString::number(agentChannelFd)}
                          + m_options.agent.toArguments());
    // The agent's own warnings go where the application's go.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Only this child gets the other end: every descriptor of the pair is closed on exec, and the
    // child's copy is moved to the agreed number (dup2 clears the flag on the copy) just before.
    process->setChildProcessModifier([childEnd] {
        if (childEnd == agentChannelFd) {
            ::fcntl(agentChannelFd, F_SETFD, 0);
        } else {
            ::dup2(childEnd, agentChannelFd);
        }
    });
    m_process = process;
    m_wire = new SipAgentWire(pair[0], this);
    connect(m_wire, &SipAgentWire::frame, this, &SipAgentProcess::onFrame);
    connect(m_wire, &SipAgentWire::closed, this, [this](const QString &reason) {
        stopped(QStringLiteral("接続が切れました（") + reason + QLatin1Char(')'));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process == m_process && error == QProcess::FailedToStart) {
            stopped(QStringLiteral("SIP エージェントを起動できませんでした: ") + process->errorString(),
                    QStringLiteral("UNAVAILABLE"));
        }
    });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == m_process) {
            stopped(QStringLiteral("終了しました"));
        }
    });
    ++m_starts;
    // The socket keeps what is sent until the agent reads.
    first();
    // A program that cannot be started fails here already (stopped() has run).
    process->start();
    process->setProperty(pidProperty, process->processId());
    ::close(childEnd);
    return true;
}

void SipAgentProcess::sendDialogs()
{
    // The calls the last agent left are ended first: their BYEs do not wait for the stack.
    if (m_dialogs.isEmpty()) {
        return;
    }
    log(QStringLiteral("停止した SIP エージェントの通話 %1 件を、新しい SIP エージェントが相手側で終了します")
            .arg(m_dialogs.size()));
    if (!m_wire) {
        return;
    }
    for (const QVariantMap &record : std::as_const(m_dialogs)) {
        m_wire->send(SipAgentMessage::encode(SipAgentMessage::EndDialog{record}));
    }
}

void SipAgentProcess::handOver()
{
    m_startingUp = true;
    if (m_initialize) {
        send({m_nextId++, SipStackSettings::method, m_initialize, nullptr});
    }
    if (m_active) {
        send({m_nextId++, SipRegistration::method, m_active, nullptr});
    }
    for (const auto &[id, arguments] : m_orgAccounts) {
        send({m_nextId++, OrgAccountRegistration::method, arguments, nullptr});
    }
    auto waiting = std::exchange(m_waiting, {});
    for (Pending &p : waiting) {
        send(std::move(p));
    }
    if (m_sent.empty()) {
        // Given nothing to answer, it has nothing to get through.
        m_startingUp = false;
        m_wentAt = Clock::monotonicMs();
    }
}

void SipAgentProcess::startEnding()
{
    QString why;
    m_state = State::ending;
    if (!launch([this] { sendDialogs(); }, &why)) {
        m_state = State::stopped;
        log(QStringLiteral("停止した SIP エージェントの通話を相手側で終了できませんでした: ") + why);
        return;
    }
    if (m_state == State::ending) {
        m_endingTimer.start(m_options.endingLimitMs);
    }
}

void SipAgentProcess::endingOver(const QString &why)
{
    if (m_state != State::ending) {
        return;
    }
    m_endingTimer.stop();
    m_state = State::stopped;
    const std::optional<QString> line = dropAgent(why);
    QPointer<SipAgentProcess> self(this);
    if (line) {
        log(*line);
    }
    if (self && !m_dialogs.isEmpty()) {
        // Kept for the user's restart, or the application's end.
        log(QStringLiteral("停止した SIP エージェントの通話 %1 件を相手側で終了できませんでした")
                .arg(m_dialogs.size()));
    }
}

void SipAgentProcess::send(Pending pending)
{
    m_wire->send(SipAgentMessage::encode(SipAgentMessage::Command{pending.id, pending.method, pending.arguments}));
    m_sent.push_back(std::move(pending));
    if (m_sent.size() == 1) {
        armCommandTimer();
    }
}

void SipAgentProcess::armCommandTimer()
{
    if (m_sent.empty()) {
        m_commandTimer.stop();
    } else {
        m_commandTimer.start(m_options.commandTimeoutMs);
    }
}

void SipAgentProcess::onFrame(const QByteArray &payload)
{
    const auto message = SipAgentMessage::decode(payload);
    if (!message) {
        stopped(QStringLiteral("読めないメッセージを送ってきました"));
        return;
    }
    if (const auto *reply = std::get_if<SipAgentMessage::Reply>(&*message)) {
        onReply(reply->id, reply->ok, reply->result, reply->code, reply->message);
    } else if (const auto *event = std::get_if<SipAgentMessage::Event>(&*message)) {
        noteCall(event->map);
        deliver({event->map});
    } else if (const auto *error = std::get_if<SipAgentMessage::EventError>(&*message)) {
        emit eventError(error->message);
    } else if (const auto *dialog = std::get_if<SipAgentMessage::DialogReport>(&*message)) {
        onDialogReport(dialog->key, dialog->record);
    } else {
        stopped(QStringLiteral("コマンドを送ってきました"));
    }
}

void SipAgentProcess::onReply(quint64 id, bool ok, const QVariant &result, const QString &code, const QString &message)
{
    // The agent answers in the order it was asked.
    if (m_sent.empty() || m_sent.front().id != id) {
        stopped(QStringLiteral("順序の違う応答を送ってきました"));
        return;
    }
    Pending done = std::move(m_sent.front());
    m_sent.pop_front();
    armCommandTimer();
    if (m_startingUp && m_sent.empty()) {
        m_startingUp = false;
        m_wentAt = Clock::monotonicMs();
    }
    if (ok) {
        remember(done);
    }
    if (!done.reply) {
        if (!ok) {
            log(QStringLiteral("SIP エージェントの再起動後、") + done.method + QStringLiteral(" が失敗しました: ")
                + code + QStringLiteral(" ") + message);
        }
        return;
    }
    if (ok) {
        done.reply->set(result);
    } else {
        done.reply->fail(std::make_exception_ptr(NativeChannelError(code, message)));
    }
}

void SipAgentProcess::onDialogReport(const QString &key, const std::optional<QVariantMap> &record)
{
    if (!record) {
        m_dialogs.remove(key);
        if (m_state == State::ending && m_dialogs.isEmpty() && m_wire) {
            // Its work is done: it reads the end of its socket and exits (endingOver follows).
            m_wire->close();
        }
        return;
    }
    try {
        const SipDialogRecord checked = SipDialogRecord::fromMap(*record);
        if (checked.key() != key) {
            throw NativeChannelError(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("dialog: key mismatch"));
        }
        m_dialogs.insert(key, checked.toMap());
    } catch (const NativeChannelError &e) {
        log(QStringLiteral("SIP エージェントの通話の記録を読めませんでした: ") + e.message());
    }
}

void SipAgentProcess::remember(const Pending &done)
{
    const QString &m = done.method;
    if (m == SipStackSettings::method) {
        m_initialize = done.arguments;
    } else if (m == SipRegistration::method) {
        m_active = done.arguments;
    } else if (m == methodName(SipPlainCommand::unregister)) {
        m_active.reset();
    } else if (m == OrgAccountRegistration::method || m == OrgAccountUnregistration::method) {
        const QString id = done.arguments.value_or(QVariantMap()).value(QStringLiteral("accountId")).toString();
        auto same = [&id](const auto &entry) { return entry.first == id; };
        const auto it = std::find_if(m_orgAccounts.begin(), m_orgAccounts.end(), same);
        if (m == OrgAccountUnregistration::method) {
            if (it != m_orgAccounts.end()) {
                m_orgAccounts.erase(it);
            }
        } else if (it != m_orgAccounts.end()) {
            it->second = *done.arguments;
        } else {
            m_orgAccounts.append({id, *done.arguments});
        }
    } else if (m == methodName(SipPlainCommand::dispose)) {
        m_initialize.reset();
        m_active.reset();
        m_orgAccounts.clear();
        m_callUp = false;
    }
}

void SipAgentProcess::noteCall(const QVariantMap &event)
{
    const QString type = event.value(SipEventKey::type).toString();
    if (type == SipEventType::incomingCall) {
        if (!event.value(SipEventKey::busy).toBool()) {
            m_callUp = true;
        }
    } else if (type == SipEventType::callState) {
        const QString state = event.value(SipEventKey::state).toString();
        m_callUp = state != SipStateText::ended && state != SipStateText::failed;
    }
}

void SipAgentProcess::log(const QString &line)
{
    qWarning("%s", qPrintable(line));
    // Going away, it tells its listeners nothing more.
    if (!m_dying) {
        deliver({SipEventMaps::log(line)});
    }
}

std::optional<QString> SipAgentProcess::letGo(QProcess *process, const QString &why)
{
    process->disconnect(this);
    // A process that has ended has no id any more: the one it had when it started.
    const qint64 pid = process->processId() ? process->processId() : process->property(pidProperty).toLongLong();
    auto exitLine = [pid, why](const QProcess &p) {
        if (p.error() == QProcess::FailedToStart) {
            return why;
        }
        const QString how = p.exitStatus() == QProcess::CrashExit ? signalText(p.exitCode())
                                                                  : QStringLiteral("終了コード %1").arg(p.exitCode());
        return QStringLiteral("SIP エージェント（pid %1）が終了しました: %2（%3）").arg(pid).arg(how, why);
    };
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return exitLine(*process);
    }
    // Its exit status (the signal of a crash) comes with its end.
    connect(process, &QProcess::finished, this, [this, exitLine, process] {
        process->deleteLater();
        log(exitLine(*process));
    });
    process->kill();
    return std::nullopt;
}

std::optional<QString> SipAgentProcess::dropAgent(const QString &why)
{
    if (m_wire) {
        m_wire->close();
        m_wire->deleteLater();
        m_wire = nullptr;
    }
    return m_process ? letGo(std::exchange(m_process, nullptr), why) : std::nullopt;
}

void SipAgentProcess::forgetOldRestarts(qint64 now)
{
    while (!m_restartsAt.empty() && now - m_restartsAt.front() >= 60000 && m_restartsAt.front() <= m_wentAt) {
        m_restartsAt.pop_front();
    }
}

void SipAgentProcess::stopped(const QString &why, const QString &code)
{
    if (m_state == State::ending && !m_dying) {
        endingOver(why);
        return;
    }
    if (m_state != State::running || m_dying) {
        return;
    }
    m_startingUp = false;
    m_commandTimer.stop();
    std::vector<QVariantMap> events;
    const bool hadProcess = m_process != nullptr;
    if (const auto line = dropAgent(why)) {
        events.push_back(SipEventMaps::log(*line));
    } else if (!hadProcess) {
        events.push_back(SipEventMaps::log(why));
    }

    // Whether a new agent is needed now, and may be started. One that could not be started at
    // all is not tried again by itself.
    const bool startable = code != QLatin1String("UNAVAILABLE");
    // What it had been given and not answered yet is what the user chose last: the next agent
    // gets it (a registration under way when the agent ended registers with the new one).
    if (startable) {
        const bool callUp = m_callUp;
        for (const Pending &p : m_sent) {
            remember(p);
        }
        m_callUp = callUp;
    }
    const bool needed = startable && (m_initialize || !m_waiting.empty() || !m_dialogs.empty());
    const qint64 now = Clock::monotonicMs();
    forgetOldRestarts(now);
    const bool gaveUp = needed && static_cast<int>(m_restartsAt.size()) >= m_options.restartsPerMinute;
    const QString reason = !startable ? why : gaveUp ? gaveUpText() : stoppedText();
    const auto sent = std::exchange(m_sent, {});
    const auto refused = gaveUp || !needed ? std::exchange(m_waiting, {}) : std::deque<Pending>();

    // The state first: what the failures below start may already send the next command.
    if (gaveUp) {
        m_state = State::stopped;
        const bool withinAMinute = m_restartsAt.empty() || now - m_restartsAt.front() < 60000;
        events.push_back(SipEventMaps::log(
            (withinAMinute ? QStringLiteral("SIP エージェントが 1 分間に %1 回停止したため")
                           : QStringLiteral("SIP エージェントが起動を終えないまま %1 回続けて停止したため"))
                .arg(m_restartsAt.size() + 1)
            + QStringLiteral("、自動の再起動を止めました（利用者の操作で再起動します）")));
        if (!m_dialogs.isEmpty()) {
            // Its calls are still ended at the far end, by an agent started for that alone.
            m_restartTimer.start(m_options.restartDelaysMs.value(0, 0));
        }
    } else if (needed) {
        m_state = State::restarting;
        m_restartsAt.push_back(now);
        const QList<int> &delays = m_options.restartDelaysMs;
        const qsizetype index = qMin(static_cast<qsizetype>(m_restartsAt.size()) - 1, delays.size() - 1);
        const int delay = index >= 0 ? delays.at(index) : 0;
        events.push_back(
            SipEventMaps::log(QStringLiteral("SIP エージェントを %1 ms 後に再起動します（1 分間で %2 回目）")
                                  .arg(delay)
                                  .arg(m_restartsAt.size())));
        m_restartTimer.start(delay);
    } else {
        m_state = State::idle;
    }
    // What the screens show: the call ended, the accounts no longer registered.
    if (std::exchange(m_callUp, false)) {
        events.push_back(SipEventMaps::call(SipStateText::failed, reason));
    }
    if (m_active) {
        events.push_back(SipEventMaps::registration(SipStateText::failed, reason));
    }
    for (const auto &[id, arguments] : m_orgAccounts) {
        events.push_back(SipEventMaps::registration(SipStateText::failed, reason, 0, 0, id));
    }

    QPointer<SipAgentProcess> self(this);
    for (const std::deque<Pending> *list : {&sent, &refused}) {
        for (const Pending &p : *list) {
            if (p.reply) {
                p.reply->fail(std::make_exception_ptr(stoppedError(code, p.method, reason)));
            }
        }
    }
    if (self) {
        deliver(events);
    }
    if (self && gaveUp && m_state == State::stopped) {
        emit agentStoppedChanged(true);
    }
}
