#pragma once

#include "core/log/native_crash_log.h"
#include "platform/sip_channel_contract.h"
#include "sip/sip_event.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

// A call or transfer destination that is not a dial string. Its text form is the Japanese
// sentence alone, so the reason texts and the user-facing error both show it as it is.
class DialStringError : public AppException {
public:
    using AppException::AppException;
    QString textForm() const override { return message(); }
};

// The one event stream of the native SIP agent, shared by every SipClient of the process. It is
// subscribed to the agent's event channel once, on first use, and never closed. Every listener
// sees every event sent after it connected.
class SipEventStream : public QObject {
    Q_OBJECT
public:
    // Connects fn(SipEventPtr) and onError(QString) with context as the receiver.
    template <typename Fn, typename ErrorFn>
    void listen(const QObject *context, Fn &&fn, ErrorFn &&onError)
    {
        connect(this, &SipEventStream::event, context, std::forward<Fn>(fn), Qt::DirectConnection);
        connect(this, &SipEventStream::error, context, std::forward<ErrorFn>(onError), Qt::DirectConnection);
    }

signals:
    void event(const SipEventPtr &event);
    // An event that could not be read, or a failure of the event channel; the stream goes on.
    void error(const QString &error);
    // The agent stopped for good (it ended too often in a row), or was started again.
    void agentStoppedChanged(bool stopped);

private:
    friend class SipClient;
    explicit SipEventStream(QObject *parent = nullptr) : QObject(parent) {}
    void bind();
    void onMap(const QVariantMap &map);

    QPointer<QObject> m_channel;
};

// The command client of the native SIP agent behind SipChannel::instance(). It holds no state of
// its own: the phone screen, the kiosk set-up and the crash reporting each make one, and all
// share the one event stream and the one initialised flag of the process. Every command writes
// a start line and an OK or ERROR line to the debug log (never a password) and passes a failure
// on unchanged, except hasActiveCall and dispose, which never fail.
class SipClient : public NativeCrashQueries {
public:
    SipClient() = default;

    // (Re)creates the native stack; sets the initialised flag on success.
    QCoro::Task<> initialize(SipStackSettings settings);
    // initialize, only while the initialised flag is false; otherwise returns at once, silently.
    QCoro::Task<> ensureInitialized(SipStackSettings settings);
    // "register": registers the active account (the C++ keyword keeps the method name apart).
    QCoro::Task<> registerActive(SipRegistration registration);
    // "registerAccount": the org account beside the active one.
    QCoro::Task<> registerAccount(OrgAccountRegistration registration);
    QCoro::Task<> unregisterAccount(QString accountId);
    QCoro::Task<> unregister();
    // destination must be a dial string (digits, "*", "#", "+"); anything else is refused with a
    // Japanese error before it reaches the agent.
    QCoro::Task<> call(QString destination, std::optional<QString> accountId = std::nullopt);
    QCoro::Task<> answer();
    QCoro::Task<> hangup();
    // destination must be a dial string, as for call.
    QCoro::Task<> transfer(QString destination);
    QCoro::Task<> setHold(bool hold);
    QCoro::Task<> sendDtmf(QString digit);
    // Never fails: an error or an empty answer counts as false.
    QCoro::Task<bool> hasActiveCall();
    QCoro::Task<> warmUpAudio();
    // Clears the initialised flag first, then sends "dispose"; never fails.
    QCoro::Task<> dispose();

    // Whether the agent has stopped for good: every command but hasActiveCall then fails at once,
    // and only restartByUser starts it again (the stream tells agentStoppedChanged).
    bool agentStopped() const;
    // Only for a user's action (placing a call, choosing an account, 「再接続」), never for automatic
    // traffic: starts a stopped agent again, which is given what the last one had accepted.
    void restartByUser();

    // The shared event stream (subscribed on the first read).
    SipEventStream &eventStream();

    // Whether the native stack has been initialised (process-wide).
    static bool isInitialized();

    // Answered without the agent on this platform.
    QCoro::Task<QVariantMap> notificationState() override;
    QCoro::Task<QString> ongoingChannelResult() override;
    QCoro::Task<QVariantList> processExitReasons() override;
    QCoro::Task<bool> installJavaCrashHandler(const QString &path) override;
    QCoro::Task<bool> installNativeCrashHandler(const QString &path) override;

    // Test control: forgets the shared stream's subscription and the initialised flag.
    static void resetForTests();
};
