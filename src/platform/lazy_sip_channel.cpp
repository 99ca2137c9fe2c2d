/*
 * Puts off creating the real SIP channel until the first command, then forwards commands to it and
 * relays its events. Each invoke() goes through ensureCreated(), which runs the factory and
 * remembers either the channel or the reason for failure; moduleFactory() supplies a factory that
 * resolves the creating function from a shared module.
 */
#include "platform/lazy_sip_channel.h"

#include "platform/module_library.h"

namespace {
using CreateChannel = SipChannel *(*)(QObject *parent);
} // namespace

LazySipChannel::LazySipChannel(Factory factory, QObject *parent) : SipChannel(parent), m_factory(std::move(factory)) {}

SipChannel *LazySipChannel::ensureCreated()
{
    // A non-empty m_failure marks a failed attempt, so the factory isn't tried again; the default
    // text below keeps it non-empty even when the factory gives no reason.
    if (m_channel || !m_failure.isEmpty()) {
        return m_channel;
    }
    QString failure;
    SipChannel *channel = m_factory ? m_factory(this, &failure) : nullptr;
    if (!channel) {
        m_failure = failure.isEmpty() ? QStringLiteral("SIP エージェントを作成できませんでした") : failure;
        qWarning("%s", qPrintable(m_failure));
        return nullptr;
    }
    m_channel = channel;
    // The events of the real channel are this channel's events, in their order.
    connect(channel, &SipChannel::event, this, &SipChannel::event);
    connect(channel, &SipChannel::eventError, this, &SipChannel::eventError);
    return channel;
}

QCoro::Task<QVariant> LazySipChannel::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    SipChannel *channel = ensureCreated();
    if (!channel) {
        const QString failure = m_failure;
        throw NativeChannelError(QStringLiteral("UNAVAILABLE"), method + QStringLiteral(": ") + failure);
    }
    QVariant result = co_await channel->invoke(method, std::move(arguments));
    co_return result;
}

LazySipChannel::Factory LazySipChannel::moduleFactory(const QString &modulePath)
{
    return [modulePath](QObject *parent, QString *failure) -> SipChannel * {
        QString error;
        auto create =
            reinterpret_cast<CreateChannel>(ModuleLibrary::resolve(modulePath, "createSipAgentChannel", &error));
        if (!create) {
            *failure = QStringLiteral("SIP エージェントのモジュールを読み込めませんでした: ") + error;
            return nullptr;
        }
        // The cast above fixes the signature: the module's function must take a QObject parent and
        // return a SipChannel pointer.
        return create(parent);
    };
}
