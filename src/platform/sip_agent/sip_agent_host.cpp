#include "platform/sip_agent/sip_agent_host.h"

#include "base/one_shot.h"
#include "base/task_util.h"
#include "platform/sip_agent/linphone_sip_agent.h"
#include "platform/sip_agent_wire.h"
#include "platform/sip_channel_contract.h"

#include <QPointer>
#include <QTimer>

#include <fcntl.h>

#include <qcoro/qcorotimer.h>

namespace {
// How long the agent may take to release its stack once the application has gone.
constexpr int disposeLimitMs = 5000;
} // namespace

SipAgentHost::SipAgentHost(int descriptor, LinphoneSipAgent &agent, QObject *parent)
    : QObject(parent), m_agent(agent), m_wire(new SipAgentWire(descriptor, SipAgentWire::Reading::elsewhere, this))
{
    connect(m_wire, &SipAgentWire::closed, this, [this] { fireAndForget(TASK_LABEL(SipAgentHost::finish), finish()); });
    // The SIP thread reads the commands itself, from a descriptor of its own: a command reaches
    // the stack without waking this thread first.
    LinphoneSipAgent::Intake intake;
    intake.context = this;
    intake.reply = [this](const SipAgentMessage::Reply &reply) { m_wire->send(SipAgentMessage::encode(reply)); };
    intake.endDialog = [this](const QVariantMap &record) { endDialog(record); };
    intake.ended = [this](const QString &, bool unreadable) {
        if (unreadable) {
            // Only the application writes here; anything else means the two do not fit together.
            qWarning("SIP エージェント: 読めないメッセージを受け取りました。接続を閉じます");
            m_wire->close();
        }
        fireAndForget(TASK_LABEL(SipAgentHost::finish), finish());
    };
    const int reading = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (reading < 0) {
        qWarning("SIP エージェント: 接続を読めません");
        QTimer::singleShot(0, this, [this] { fireAndForget(TASK_LABEL(SipAgentHost::finish), finish()); });
    } else {
        agent.serve(reading, std::move(intake));
    }
    connect(&agent, &SipChannel::event, this,
            [this](const QVariantMap &map) { m_wire->send(SipAgentMessage::encode(SipAgentMessage::Event{map})); });
    connect(&agent, &SipChannel::eventError, this, [this](const QString &message) {
        m_wire->send(SipAgentMessage::encode(SipAgentMessage::EventError{message}));
    });
    connect(&agent, &LinphoneSipAgent::dialogLive, this, [this](const QVariantMap &record) {
        try {
            m_wire->send(
                SipAgentMessage::encode(SipAgentMessage::DialogReport{SipDialogRecord::fromMap(record).key(), record}));
        } catch (const NativeChannelError &e) {
            qWarning("SIP エージェント: 通話の記録を送れません: %s", qPrintable(e.message()));
        }
    });
    connect(&agent, &LinphoneSipAgent::dialogOver, this, [this](const QString &key) {
        m_wire->send(SipAgentMessage::encode(SipAgentMessage::DialogReport{key, std::nullopt}));
        if (m_ending.erase(key) && m_ending.empty() && m_endingDone) {
            m_endingDone->fire();
        }
    });
}

SipAgentHost::~SipAgentHost() = default;

void SipAgentHost::endDialog(const QVariantMap &map)
{
    try {
        const SipDialogRecord record = SipDialogRecord::fromMap(map);
        m_ending.insert(record.key());
        m_agent.endDialog(record);
    } catch (const NativeChannelError &e) {
        qWarning("SIP エージェント: 終了する通話の記録を読めません: %s", qPrintable(e.message()));
    }
}

QCoro::Task<> SipAgentHost::finish()
{
    if (m_finishing) {
        co_return;
    }
    m_finishing = true;
    QPointer<SipAgentHost> self(this);
    // Bounded: a stack that hangs in its release does not keep the process.
    QTimer::singleShot(disposeLimitMs, this, [this] { emit finished(); });
    // A BYE on its way for the agent before this one is answered (or given up) first.
    if (!m_ending.empty()) {
        auto done = std::make_shared<OneShotEvent>();
        m_endingDone = done;
        co_await *done;
        if (!self) {
            co_return;
        }
    }
    try {
        co_await m_agent.invoke(QStringLiteral("dispose"));
    } catch (...) {
        // Nothing is left to tell: the application is gone.
    }
    if (self) {
        emit finished();
    }
}
