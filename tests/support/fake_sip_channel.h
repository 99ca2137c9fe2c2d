#pragma once

#include "platform/sip_channel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <optional>

template <typename T>
class OneShot;

// One command as the fake received it: the method and whether it came without arguments
// (none) or with a map.
struct FakeSipInvocation {
    QString method;
    std::optional<QVariantMap> arguments;

    bool hasArguments() const { return arguments.has_value(); }
    // The map, or an empty map when the command came without arguments.
    QVariantMap args() const { return arguments.value_or(QVariantMap{}); }
    QVariant arg(const QString &key) const { return args().value(key); }
};

// A scriptable SipChannel for tests of everything above the agent. It records every
// invocation and answers each method from a script: a value, a thrown NativeChannelError, or an
// answer held back until the test releases it. An unscripted method answers its default (null
// unless set). Events and stream errors are pushed by the test.
//
// Unlike the real agent the fake does not run commands one after another: a held answer holds
// only its own caller, so tests can see whether callers serialise their own commands.
class FakeSipChannel : public SipChannel {
    Q_OBJECT
public:
    explicit FakeSipChannel(QObject *parent = nullptr);
    ~FakeSipChannel() override;

    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments = std::nullopt) override;

    // ---- scripting: each call adds one answer for the next unanswered invocation of method.
    FakeSipChannel &respond(const QString &method, const QVariant &value = {});
    FakeSipChannel &fail(const QString &method, const QString &code, const QString &message);
    // The next invocation of method waits until release(ticket) or releaseWithError(ticket).
    int hold(const QString &method);
    void release(int ticket, const QVariant &value = {});
    void releaseWithError(int ticket, const QString &code, const QString &message);
    // Answers held and not yet released.
    int heldCount() const;

    // What a method answers once its script is used up.
    void setDefault(const QString &method, const QVariant &value);
    void setDefaultError(const QString &method, const QString &code, const QString &message);
    void clearScripts();

    // ---- what was invoked.
    const QList<FakeSipInvocation> &invocations() const { return m_invocations; }
    QStringList methods() const;
    int count(const QString &method) const;
    // The latest invocation of method; a default one (empty method) when there was none.
    FakeSipInvocation last(const QString &method) const;
    void clearInvocations();

    // ---- the stopped agent: setAgentStopped announces the change; restartByUser counts the
    // user's restarts and leaves the stopped state. While stopped, invocations are recorded and
    // answered as the real channel answers them: hasActiveCall false, every other command fails
    // with AGENT_STOPPED (scripts are not used).
    bool agentStopped() const override { return m_agentStopped; }
    void restartByUser() override;
    void setAgentStopped(bool stopped);
    int userRestarts() const { return m_userRestarts; }

    // ---- events.
    void pushEvent(const QVariantMap &event);
    void pushEventError(const QString &message);

    // Event maps as the agent sends them.
    static QVariantMap registrationEvent(const QString &state, const QString &reason = {}, int code = 0, int status = 0,
                                         const QString &accountId = {});
    static QVariantMap callEvent(const QString &state, const QString &reason = {});
    static QVariantMap incomingCallEvent(const QString &from, const QString &accountId = {});
    static QVariantMap transferEvent(int code, bool final);
    static QVariantMap logEvent(const QString &message);

signals:
    // Emitted when an invocation arrives, before it is answered.
    void invoked(const QString &method);

private:
    struct Answer {
        enum class Kind { value, error, held } kind = Kind::value;
        QVariant value;
        QString code;
        QString message;
        int ticket = 0;
    };
    Answer takeAnswer(const QString &method);

    QList<FakeSipInvocation> m_invocations;
    QMap<QString, std::deque<Answer>> m_scripts;
    QMap<QString, Answer> m_defaults;
    QMap<int, std::shared_ptr<OneShot<QVariant>>> m_held;
    int m_nextTicket = 1;
    bool m_agentStopped = false;
    int m_userRestarts = 0;
};
