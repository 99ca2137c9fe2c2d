/*
 * Records each command and answers it from what a test queued for that method. The scripting calls
 * append to a queue per method, and invoke() takes the front answer or, when none is left, the
 * method's default. A held answer links two sides by a ticket: hold() stores a OneShot under it,
 * invoke() waits on that OneShot, and a release call completes it. Events take no part in this and
 * go straight out as signals.
 */
#include "fake_sip_channel.h"

#include "base/one_shot.h"
#include "platform/sip_agent_process.h"
#include "platform/sip_channel_contract.h"

#include <exception>

FakeSipChannel::FakeSipChannel(QObject *parent) : SipChannel(parent) {}

FakeSipChannel::~FakeSipChannel()
{
    // Held callers end with an error rather than waiting for ever.
    const auto held = m_held;
    // Emptying the map before the loop means that code run by a fail() below finds no ticket here,
    // while the loop walks its own copy.
    m_held.clear();
    for (const auto &shot : held) {
        shot->fail(std::make_exception_ptr(
            NativeChannelError(QStringLiteral("DISPOSED"), QStringLiteral("fake SIP channel destroyed"))));
    }
}

QCoro::Task<QVariant> FakeSipChannel::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    m_invocations.append({method, std::move(arguments)});
    // Checked before takeAnswer(), so scripted answers stay queued and are used once the agent
    // runs again.
    if (m_agentStopped) {
        // As the real channel: no agent is started, a status query is answered without one and
        // every other command fails at once.
        emit invoked(method);
        if (method == methodName(SipPlainCommand::hasActiveCall)) {
            co_return false;
        }
        throw NativeChannelError(QStringLiteral("AGENT_STOPPED"),
                                 method + QStringLiteral(": ") + SipAgentProcess::gaveUpText());
    }
    // The answer is taken before invoked() goes out: whatever a slot scripts there is for the next
    // invocation, not this one.
    const Answer answer = takeAnswer(method);
    std::shared_ptr<OneShot<QVariant>> shot;
    if (answer.kind == Answer::Kind::held) {
        // This copy keeps the OneShot alive when a slot of invoked() releases the ticket, which
        // takes it out of m_held.
        shot = m_held.value(answer.ticket);
    }
    emit invoked(method);
    switch (answer.kind) {
    case Answer::Kind::value:
        co_return answer.value;
    case Answer::Kind::error:
        throw NativeChannelError(answer.code, answer.message);
    case Answer::Kind::held:
        break;
    }
    // method is a reference the coroutine does not keep alive, so nothing may read it after this
    // wait.
    co_return co_await *shot;
}

void FakeSipChannel::restartByUser()
{
    ++m_userRestarts;
    setAgentStopped(false);
}

void FakeSipChannel::setAgentStopped(bool stopped)
{
    // Setting the same state again is silent, so restartByUser() on a running agent adds to the
    // count and emits nothing.
    if (m_agentStopped == stopped) {
        return;
    }
    m_agentStopped = stopped;
    emit agentStoppedChanged(stopped);
}

FakeSipChannel::Answer FakeSipChannel::takeAnswer(const QString &method)
{
    auto it = m_scripts.find(method);
    if (it != m_scripts.end() && !it->empty()) {
        Answer a = it->front();
        it->pop_front();
        return a;
    }
    // Defaults are not used up: after respond(m, 1) and setDefault(m, 0), three invocations get 1,
    // 0, 0. With no default the map returns an empty Answer, whose kind is value, so the caller
    // gets a null QVariant.
    return m_defaults.value(method);
}

FakeSipChannel &FakeSipChannel::respond(const QString &method, const QVariant &value)
{
    Answer a;
    a.value = value;
    m_scripts[method].push_back(a);
    return *this;
}

FakeSipChannel &FakeSipChannel::fail(const QString &method, const QString &code, const QString &message)
{
    Answer a;
    a.kind = Answer::Kind::error;
    a.code = code;
    a.message = message;
    m_scripts[method].push_back(a);
    return *this;
}

int FakeSipChannel::hold(const QString &method)
{
    Answer a;
    a.kind = Answer::Kind::held;
    a.ticket = m_nextTicket++;
    m_held.insert(a.ticket, std::make_shared<OneShot<QVariant>>());
    m_scripts[method].push_back(a);
    return a.ticket;
}

void FakeSipChannel::release(int ticket, const QVariant &value)
{
    // take() removes the entry, so a second release of a ticket, or an unknown one, gets a null
    // pointer and does nothing.
    auto shot = m_held.take(ticket);
    if (shot) {
        shot->set(value);
    }
}

void FakeSipChannel::releaseWithError(int ticket, const QString &code, const QString &message)
{
    auto shot = m_held.take(ticket);
    if (shot) {
        shot->fail(std::make_exception_ptr(NativeChannelError(code, message)));
    }
}

int FakeSipChannel::heldCount() const
{
    int n = 0;
    for (const auto &shot : m_held) {
        n += shot->isSet() ? 0 : 1;
    }
    return n;
}

void FakeSipChannel::setDefault(const QString &method, const QVariant &value)
{
    Answer a;
    a.value = value;
    m_defaults.insert(method, a);
}

void FakeSipChannel::setDefaultError(const QString &method, const QString &code, const QString &message)
{
    Answer a;
    a.kind = Answer::Kind::error;
    a.code = code;
    a.message = message;
    m_defaults.insert(method, a);
}

void FakeSipChannel::clearScripts()
{
    // m_held is left alone: callers already waiting can still be released.
    m_scripts.clear();
    m_defaults.clear();
}

QStringList FakeSipChannel::methods() const
{
    QStringList out;
    for (const auto &i : m_invocations) {
        out << i.method;
    }
    return out;
}

int FakeSipChannel::count(const QString &method) const
{
    int n = 0;
    for (const auto &i : m_invocations) {
        n += i.method == method ? 1 : 0;
    }
    return n;
}

FakeSipInvocation FakeSipChannel::last(const QString &method) const
{
    for (auto it = m_invocations.crbegin(); it != m_invocations.crend(); ++it) {
        if (it->method == method) {
            return *it;
        }
    }
    return {};
}

void FakeSipChannel::clearInvocations() { m_invocations.clear(); }

// The parameter hides the signal of the same name, so this-> is needed to emit it.
void FakeSipChannel::pushEvent(const QVariantMap &event) { emit this->event(event); }

void FakeSipChannel::pushEventError(const QString &message) { emit eventError(message); }

QVariantMap FakeSipChannel::registrationEvent(const QString &state, const QString &reason, int code, int status,
                                              const QString &accountId)
{
    return SipEventMaps::registration(state, reason, code, status, accountId);
}

QVariantMap FakeSipChannel::callEvent(const QString &state, const QString &reason)
{
    return SipEventMaps::call(state, reason);
}

QVariantMap FakeSipChannel::incomingCallEvent(const QString &from, const QString &accountId)
{
    return SipEventMaps::incomingCall(from, accountId);
}

QVariantMap FakeSipChannel::transferEvent(int code, bool final) { return SipEventMaps::transfer(code, final); }

QVariantMap FakeSipChannel::logEvent(const QString &message) { return SipEventMaps::log(message); }
