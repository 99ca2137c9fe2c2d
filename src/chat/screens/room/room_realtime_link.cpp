#include "chat/screens/room/room_realtime_link.h"

#include "base/clock.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "base/one_shot.h"
#include "base/task_util.h"
#include "chat/screens/room/room_timeline.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"
#include "core/log/debug_logger.h"

namespace {

// The object a room frame carries, found without copying where no level is JSON text; the first
// level is the frame's data as the client decoded it. A level decoded here is kept in decoded.
const nlohmann::ordered_json *roomObjectOf(const RealtimeFrame &frame, std::optional<nlohmann::ordered_json> &decoded)
{
    const nlohmann::ordered_json *value = frame.data();
    if (!value) {
        return nullptr;
    }
    if (const auto *inner = json::Fields::present(*value, "data")) {
        value = inner;
    }
    if (value->is_string()) {
        decoded = json::parseOrdered(QByteArray::fromStdString(value->get_ref<const std::string &>()));
        if (!decoded) {
            return nullptr;
        }
        value = &*decoded;
    }
    if (const auto *inner = json::Fields::tolerant(*value).objectMember("data")) {
        value = inner;
    }
    return value->is_object() ? value : nullptr;
}

} // namespace

struct RoomRealtimeLink::SubscriptionWait {
    enum class Answer { none, confirmed, refused };
    Answer answer = Answer::none;
    OneShotEvent over; // the server answered, the wait ran out or the client went

    void settle(Answer given)
    {
        if (!over.isFired()) {
            answer = given;
            over.fire();
        }
    }
    bool isWaiting() const { return !over.isFired(); }
};

RoomRealtimeLink::RoomRealtimeLink(qint64 roomId, RoomTimeline &timeline, QObject *parent)
    : QObject(parent), m_roomId(roomId), m_timeline(timeline)
{}

// ---- the client ---------------------------------------------------------------------------------

QCoro::Task<bool> RoomRealtimeLink::connectReverb()
{
    if (!alive()) {
        co_return false;
    }
    // The reconnect handler runs only while this lives.
    QPointer<RoomRealtimeLink> self(this);
    auto *client = new ReverbService(this);
    QPointer<ReverbService> guard(client);
    m_reverb = client;
    client->setOnReconnected([self, guard] {
        if (self && guard) {
            fireAndForget(TASK_LABEL(RoomRealtimeLink::onReverbReconnected), self->onReverbReconnected(guard));
        }
    });
    // Listening from the start: a client whose first connection fails and that later connects by
    // itself still delivers its frames.
    m_reverbSubscription =
        client->listenToChannel(this, ChatConfig::roomChannel(m_roomId), [this, guard](const RealtimeFrame &frame) {
            if (guard && guard == m_reverb) {
                onReverbMessage(frame);
            }
        });
    const auto connected = co_await tryWhileAlive(this, client->connect());
    if (!connected || !alive() || guard != m_reverb) {
        co_return false;
    }
    const bool subscribed = co_await whileAlive(this, subscribe(guard));
    co_return subscribed;
}

QCoro::Task<bool> RoomRealtimeLink::subscribe(QPointer<ReverbService> client)
{
    QPointer<RoomRealtimeLink> self(this);
    auto wait = std::make_shared<SubscriptionWait>();
    m_subscribed = wait;
    m_live = false;
    AppTimer::singleShot(subscriptionWaitMs, this, [wait] { wait->settle(SubscriptionWait::Answer::none); });
    const bool sent = co_await client->subscribe(ChatConfig::roomChannel(m_roomId));
    if (!sent) {
        co_return false; // nothing to wait for: the client has logged why
    }
    // Wait for the hub's answer, so a catch-up made next misses nothing the channel would not
    // deliver. Only the confirmation makes the room live (onReverbMessage); a wait that runs out
    // still lets the room catch up, and a confirmation that comes later catches it up again.
    co_await wait->over;
    if (!self || !self->alive() || !client || client != self->m_reverb) {
        co_return false;
    }
    co_return wait->answer != SubscriptionWait::Answer::refused;
}

bool RoomRealtimeLink::alive() const { return m_timeline.isOpen(); }

QCoro::Task<> RoomRealtimeLink::catchUp() { return m_timeline.backfillMessages(); }

QCoro::Task<> RoomRealtimeLink::onReverbReconnected(QPointer<ReverbService> client)
{
    if (!alive() || !client || client != m_reverb) {
        co_return;
    }
    co_await whileAlive(this, subscribe(client));
    // What the drop cost comes from the hub's pages even when the channel is not live again.
    if (!alive() || !client || client != m_reverb) {
        co_return;
    }
    co_await whileAlive(this, catchUp());
}

QCoro::Task<> RoomRealtimeLink::reconnectReverb()
{
    dropReverb();
    co_await whileAlive(this, connectReverb());
    if (!alive()) {
        co_return;
    }
    co_await whileAlive(this, catchUp());
}

void RoomRealtimeLink::dropReverb()
{
    QObject::disconnect(m_reverbSubscription);
    m_reverbSubscription = {};
    if (m_reverb) {
        ReverbService *client = m_reverb;
        m_reverb = nullptr;
        client->disconnect();
        client->deleteLater();
    }
    if (m_subscribed) {
        m_subscribed->settle(SubscriptionWait::Answer::none);
        m_subscribed.reset();
    }
    m_live = false;
}

// ---- frames -------------------------------------------------------------------------------------

void RoomRealtimeLink::onReverbMessage(const RealtimeFrame &frame)
{
    if (!alive()) {
        return;
    }
    const QString &event = frame.event();
    const bool waiting = m_subscribed && m_subscribed->isWaiting();
    if (event == QLatin1String("pusher_internal:subscription_succeeded")) {
        if (waiting) {
            m_live = true;
            m_subscribed->settle(SubscriptionWait::Answer::confirmed);
        } else if (!m_live) {
            // Taken after the wait for it: the client's retry of a refused subscription, or a
            // server slow to answer. What the channel missed meanwhile comes from the hub's pages.
            m_live = true;
            fireAndForget(TASK_LABEL(RoomRealtimeLink::catchUp), whileAlive(this, catchUp()));
        }
        return;
    }
    if (event == QLatin1String("pusher:subscription_error")) {
        m_live = false;
        if (waiting) {
            m_subscribed->settle(SubscriptionWait::Answer::refused);
        }
        return;
    }
    if (event == QLatin1String("room.deleted")) {
        // Only this room's deletion closes it, whatever channel brought the news.
        if (const auto other = otherRoomNamedBy(frame, m_roomId)) {
            DebugLogger::instance().log(
                QStringLiteral("RoomRealtimeLink: 別のルームの room.deleted なので閉じない room=")
                + DebugLogger::outsideText(json::textForm(*other)));
            return;
        }
        emit roomDeleted();
    } else if (ChatConfig::isRoomCallEvent(event) || ChatConfig::isRoomCallFailedEvent(event)) {
        emit roomCallFrame(frame);
    } else if (event == QLatin1String("message.updated")) {
        if (const std::optional<Message> message = parseIncomingMessage(frame)) {
            m_timeline.mergeUpdated(*message);
        }
    } else if (event == QLatin1String("message.sent")) {
        if (const std::optional<Message> message = parseIncomingMessage(frame)) {
            m_timeline.mergeSent(*message);
        }
    }
}

std::optional<nlohmann::ordered_json> RoomRealtimeLink::frameData(const RealtimeFrame &frame)
{
    std::optional<nlohmann::ordered_json> decoded;
    const auto *object = roomObjectOf(frame, decoded);
    return object ? std::optional<nlohmann::ordered_json>(*object) : std::nullopt;
}

std::optional<nlohmann::ordered_json> RoomRealtimeLink::otherRoomNamedBy(const RealtimeFrame &frame, qint64 roomId)
{
    std::optional<nlohmann::ordered_json> decoded;
    const auto *data = roomObjectOf(frame, decoded);
    if (!data) {
        return std::nullopt;
    }
    const json::Fields fields(*data);
    const auto *named = fields.present("room_id");
    if (!named) {
        named = fields.present("id");
    }
    if (!named || json::asIntegerOrDecimalText(*named) == roomId) {
        return std::nullopt;
    }
    return *named;
}

std::optional<Message> RoomRealtimeLink::parseIncomingMessage(const RealtimeFrame &frame)
{
    try {
        std::optional<nlohmann::ordered_json> decoded;
        const auto *data = roomObjectOf(frame, decoded);
        if (!data) {
            return std::nullopt;
        }
        return Message::fromJson(*data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}
