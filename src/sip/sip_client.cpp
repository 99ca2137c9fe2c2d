/*
 * Turns phone commands into invocations of the installed SipChannel and the channel's events into
 * SipEvent objects. Most commands go through send or sendPlain to invokeLogged, which logs the
 * outcome and rethrows a failure; hasActiveCall invokes the channel itself because it needs the
 * answer. In the other direction, SipEventStream receives each map, has SipEvent::fromMap parse it
 * and emits the result to its listeners. The initialised flag and the stream are process-wide
 * statics, so every SipClient works on the same ones.
 */
#include "sip/sip_client.h"

#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/platform_info.h"
#include "platform/sip_channel.h"
#include "sip/utils/sip_uri.h"

#include <QPointer>

namespace {

// Handed out by reference, so callers both read it and assign through it.
bool &initializedFlag()
{
    static bool flag = false;
    return flag;
}

// A QPointer turns null by itself when the stream is deleted, which is how eventStream knows that
// it must create a new one.
QPointer<SipEventStream> &sharedStream()
{
    static QPointer<SipEventStream> stream;
    return stream;
}

// For the log: the list a, b gives "[a, b]" and an empty list gives "[]".
QString listText(const QStringList &list)
{
    return QStringLiteral("[") + list.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// The installed agent; without one every command fails as the agent would refuse it.
SipChannel &requireChannel()
{
    // Looked up for each command instead of being cached, so a channel installed or replaced later
    // is used from the next command on.
    SipChannel *channel = SipChannel::instance();
    if (!channel) {
        throw NativeChannelError(QStringLiteral("unavailable"), QStringLiteral("SIP エージェントが用意されていません"));
    }
    return *channel;
}

// One invocation of the agent: the start line, then "<method>: OK" or "<method>: ERROR <error>"
// with the error passed on unchanged.
QCoro::Task<> invokeLogged(QString method, std::optional<QVariantMap> arguments, QString startLine)
{
    logLine(startLine);
    try {
        // requireChannel is called inside the try, so a missing channel gets an ERROR line just
        // like a refusal by the agent.
        co_await requireChannel().invoke(method, std::move(arguments));
    } catch (...) {
        // Held as an exception_ptr so that the same error can first be written to the log and then
        // rethrown with its own type.
        const auto error = std::current_exception();
        logLine(method + QStringLiteral(": ERROR ") + errorText(error));
        std::rethrow_exception(error);
    }
    logLine(method + QStringLiteral(": OK"));
}

// A command of the contract, with its argument map.
template <typename Command>
QCoro::Task<> send(const Command &command, QString startLine)
{
    // Not a coroutine itself: command is read here, before the task is returned. The method and
    // the arguments go to invokeLogged by value, so the running task never refers back to the
    // caller's command object.
    return invokeLogged(Command::method, command.toArguments(), std::move(startLine));
}

// A plain command passes nullopt, not an empty map, and its method name doubles as the start line.
QCoro::Task<> sendPlain(SipPlainCommand command)
{
    const QString method = methodName(command);
    return invokeLogged(method, std::nullopt, method);
}

QCoro::Task<> doInitialize(SipStackSettings s)
{
    const QString start = QStringLiteral("initialize: host=") + s.serverHost + QStringLiteral(" port=")
                          + QString::number(s.serverPort) + QStringLiteral(" transport=") + valueName(s.transport)
                          + QStringLiteral(" ua=") + s.userAgent + QStringLiteral(" codecs=") + listText(s.codecs)
                          + QStringLiteral(" dtmf=") + s.dtmfMode;
    co_await send(s, start);
    // Reached only when send did not throw. A failed attempt leaves the flag as it was, so
    // ensureInitialized tries again if it was false.
    initializedFlag() = true;
}

// A destination from the dial pad, the hub's data or a typed transfer target reaches the agent
// only as a dial string, so it can never add a host, URI parameters or headers to the request.
void requireDialString(const QString &method, const QString &destination)
{
    // A refusal throws inside the calling coroutine, so the caller receives it by awaiting call or
    // transfer, just like an error from the agent.
    if (isDialString(destination)) {
        return;
    }
    const DialStringError error(invalidDialStringMessage());
    logLine(method + QStringLiteral(": ERROR ") + error.textForm());
    throw error;
}

} // namespace

void SipEventStream::bind()
{
    // Runs on every eventStream() read. Returning early for a channel that is already followed
    // keeps repeated reads from connecting twice, which would deliver each event twice.
    SipChannel *channel = SipChannel::instance();
    if (!channel || channel == m_channel) {
        return;
    }
    // A channel that replaced a destroyed one (tests install a fresh fake per case) is followed
    // by the same stream, so listeners keep their connections.
    if (m_channel) {
        // The previous channel may still be alive when another takes its place; without this its
        // events would keep coming in. If it was destroyed, m_channel is already null and Qt has
        // dropped the connections.
        disconnect(m_channel, nullptr, this, nullptr);
    }
    m_channel = channel;
    // Direct connections run the slot before the channel's emit returns. As listen connects the
    // same way, listeners handle an event in the thread that emitted it, before the next one from
    // that thread.
    connect(channel, &SipChannel::event, this, &SipEventStream::onMap, Qt::DirectConnection);
    connect(channel, &SipChannel::eventError, this, &SipEventStream::error, Qt::DirectConnection);
    connect(channel, &SipChannel::agentStoppedChanged, this, &SipEventStream::agentStoppedChanged,
            Qt::DirectConnection);
}

void SipEventStream::onMap(const QVariantMap &map)
{
    SipEventPtr parsed;
    try {
        parsed = SipEvent::fromMap(map);
    } catch (const std::exception &e) {
        emit error(errorText(e));
        return;
    }
    // Emitted outside the try, so an exception thrown by a listener is not reported as an
    // unreadable event.
    emit event(parsed);
}

QCoro::Task<> SipClient::initialize(SipStackSettings settings) { return doInitialize(std::move(settings)); }

QCoro::Task<> SipClient::ensureInitialized(SipStackSettings settings)
{
    if (initializedFlag()) {
        co_return;
    }
    co_await doInitialize(std::move(settings));
}

QCoro::Task<> SipClient::registerActive(SipRegistration r)
{
    // The logged fields are picked by hand, so a new field of the registration appears in the log
    // only if it is added here. An interval of 30 is written after the keep-alive method as "/30".
    const QString start = QStringLiteral("register: username=") + r.username + QStringLiteral(" domain=") + r.domain
                          + QStringLiteral(" displayName=") + r.displayName + QStringLiteral(" keepAlive=")
                          + r.keepAliveMethod + QStringLiteral("/") + QString::number(r.keepAliveInterval);
    co_await send(r, start);
}

QCoro::Task<> SipClient::registerAccount(OrgAccountRegistration r)
{
    const QString start = QStringLiteral("registerAccount: accountId=") + r.accountId + QStringLiteral(" username=")
                          + r.username + QStringLiteral(" domain=") + r.domain + QStringLiteral(" host=") + r.serverHost
                          + QStringLiteral(" port=") + QString::number(r.serverPort) + QStringLiteral(" transport=")
                          + valueName(r.transport) + QStringLiteral(" keepAlive=") + r.keepAliveMethod
                          + QStringLiteral("/") + QString::number(r.keepAliveInterval);
    co_await send(r, start);
}

QCoro::Task<> SipClient::unregisterAccount(QString accountId)
{
    const OrgAccountUnregistration command{accountId};
    const QString start = QStringLiteral("unregisterAccount: accountId=") + accountId;
    co_await send(command, start);
}

QCoro::Task<> SipClient::unregister() { co_await sendPlain(SipPlainCommand::unregister); }

QCoro::Task<> SipClient::call(QString destination, std::optional<QString> accountId)
{
    // Checked before the command is built and sent, so a refused destination leaves an ERROR line
    // in the log without a start line before it.
    requireDialString(SipCallRequest::method, destination);
    // A missing account is logged as the word null, while the command below keeps it as an absent
    // value.
    const QString start = QStringLiteral("call: destination=") + destination + QStringLiteral(" accountId=")
                          + accountId.value_or(QStringLiteral("null"));
    const SipCallRequest command{destination, accountId};
    co_await send(command, start);
}

QCoro::Task<> SipClient::answer() { co_await sendPlain(SipPlainCommand::answer); }

QCoro::Task<> SipClient::hangup() { co_await sendPlain(SipPlainCommand::hangup); }

QCoro::Task<> SipClient::transfer(QString destination)
{
    requireDialString(SipTransferRequest::method, destination);
    const SipTransferRequest command{destination};
    const QString start = QStringLiteral("transfer: destination=") + destination;
    co_await send(command, start);
}

QCoro::Task<> SipClient::setHold(bool hold)
{
    const SipHoldRequest command{hold};
    const QString start = QStringLiteral("setHold: ") + boolText(hold);
    co_await send(command, start);
}

QCoro::Task<> SipClient::sendDtmf(QString digit)
{
    const SipDtmfRequest command{digit};
    const QString start = QStringLiteral("sendDtmf: ") + digit;
    co_await send(command, start);
}

QCoro::Task<bool> SipClient::hasActiveCall()
{
    try {
        const QString method = methodName(SipPlainCommand::hasActiveCall);
        // Invoked directly because invokeLogged discards the answer. A successful query therefore
        // writes nothing to the log.
        const QVariant result = co_await requireChannel().invoke(method, std::nullopt);
        // The type is tested first because toBool also converts other types: the number 1 or the
        // text "true" would otherwise count as an active call.
        co_return result.typeId() == QMetaType::Bool &&result.toBool();
    } catch (...) {
        // A missing channel ends here too, since requireChannel throws inside the try; the caller
        // then gets false.
        logLine(QStringLiteral("hasActiveCall: ERROR ") + errorText(std::current_exception())
                + QStringLiteral(" — false として扱う（自動接続は従来どおり）"));
    }
    co_return false;
}

QCoro::Task<> SipClient::warmUpAudio() { co_await sendPlain(SipPlainCommand::warmUpAudio); }

QCoro::Task<> SipClient::dispose()
{
    // Cleared first, so the next registration initialises the stack again even if this fails.
    initializedFlag() = false;
    try {
        co_await sendPlain(SipPlainCommand::dispose);
    } catch (...) {
        // Logged by invokeLogged; dispose never fails.
    }
}

bool SipClient::agentStopped() const
{
    const SipChannel *channel = SipChannel::instance();
    // Without a channel this answers false, although commands fail then as well, with the
    // "unavailable" error.
    return channel && channel->agentStopped();
}

void SipClient::restartByUser()
{
    SipChannel *channel = SipChannel::instance();
    // Does nothing unless the agent reports that it has stopped, so a caller need not ask
    // agentStopped first.
    if (!channel || !channel->agentStopped()) {
        return;
    }
    logLine(QStringLiteral("restartByUser: SIP エージェントを起動し直す（ユーザー操作）"));
    channel->restartByUser();
}

SipEventStream &SipClient::eventStream()
{
    auto &stream = sharedStream();
    const QString platform = PlatformInfo::osName();
    if (!stream) {
        // Created without a parent, so no other QObject deletes it; resetForTests does so
        // explicitly.
        stream = new SipEventStream();
        logLine(QStringLiteral("eventStream: subscribing on ") + platform);
    } else {
        logLine(QStringLiteral("eventStream: reusing shared stream on ") + platform);
    }
    // Needed on reuse as well: a stream created before a channel was installed, or still tied to a
    // replaced one, connects to the current channel only at the next read.
    stream->bind();
    return *stream;
}

bool SipClient::isInitialized() { return initializedFlag(); }

QCoro::Task<QVariantMap> SipClient::notificationState() { co_return QVariantMap(); }

QCoro::Task<QString> SipClient::ongoingChannelResult() { co_return QStringLiteral("unsupported"); }

QCoro::Task<QVariantList> SipClient::processExitReasons() { co_return QVariantList(); }

QCoro::Task<bool> SipClient::installJavaCrashHandler(const QString &)
{
    logLine(QStringLiteral("installJavaCrashHandler: skip（Android 以外は対象外）"));
    co_return false;
}

QCoro::Task<bool> SipClient::installNativeCrashHandler(const QString &)
{
    logLine(QStringLiteral("installNativeCrashHandler: skip（このプラットフォームは未対応）"));
    co_return false;
}

void SipClient::resetForTests()
{
    initializedFlag() = false;
    // Deleting the stream also ends the connections of its listeners, so they have to call listen
    // again on the stream that the next eventStream() creates.
    delete sharedStream().data();
    sharedStream() = nullptr;
}
