#pragma once

#include "platform/sip_channel.h"

#include <QPointer>

#include <functional>

// A SipChannel that creates the real one with the first command and passes every command and
// event through. The SIP user agent is a module of its own because it brings the SIP stack with
// its codecs and a few hundred libraries: loading them is most of what a start would cost, and
// a start without a SIP account sends no command, so it never loads them.
class LazySipChannel : public SipChannel {
    Q_OBJECT
public:
    // Makes the real channel (its parent is the lazy one); null with a reason when it cannot.
    using Factory = std::function<SipChannel *(QObject *parent, QString *failure)>;

    explicit LazySipChannel(Factory factory, QObject *parent = nullptr);

    // Every command after a failed creation is refused with the code "UNAVAILABLE".
    QCoro::Task<QVariant> invoke(const QString &method, std::optional<QVariantMap> arguments = std::nullopt) override;

    // The real channel, once a command has created it.
    SipChannel *created() const { return m_channel; }

    // A factory that loads the shared module at modulePath (all its symbols bound at once, so a
    // module that does not fit the program fails here and not in the middle of a call) and makes
    // the channel with its function "createSipAgentChannel".
    static Factory moduleFactory(const QString &modulePath);

private:
    SipChannel *ensureCreated();

    Factory m_factory;
    QPointer<SipChannel> m_channel;
    QString m_failure;
};
