/*
 * Holds one process-wide value each for the requested outgoing call, the active-call flag, the
 * incoming call and the room call. Each value sits in an Observable made on first use; the three
 * optional ones are withdrawn by publishing nullopt. Actions are kept beside the observables in
 * slots of their own, so a snapshot carries only data, and an incoming call's actions are stored
 * before its snapshot is published.
 */
#include "sip/call_ui_state.h"

#include "base/enum_names.h"

namespace {
const EnumNames<OutgoingCallSource> sourceNames("OutgoingCallSource", {{OutgoingCallSource::phone, "phone"},
                                                                       {OutgoingCallSource::chatRoom, "chatRoom"},
                                                                       {OutgoingCallSource::directory, "directory"},
                                                                       {OutgoingCallSource::parkPickup, "parkPickup"}});
} // namespace

QString outgoingCallSourceName(OutgoingCallSource source) { return sourceNames.nameOf(source); }

Observable<std::optional<OutgoingCallTarget>> &OutgoingCallRequest::notifier()
{
    // Allocated and never deleted, so that it can still be used while static objects are destroyed
    // at exit; the other observables here are made the same way.
    static auto *n = new Observable<std::optional<OutgoingCallTarget>>(std::nullopt);
    return *n;
}

void OutgoingCallRequest::request(const QString &number, const QString &label, OutgoingCallSource source,
                                  const Options &options)
{
    OutgoingCallTarget target;
    target.number = number;
    target.label = label;
    target.source = source;
    target.isRoomCall = options.isRoomCall;
    target.isConferenceCall = options.isConferenceCall;
    target.isParkPickup = options.isParkPickup;
    target.displayDestination = options.displayDestination;
    target.hubHost = options.hubHost;
    // Published once, after all fields are filled, so that no observer sees half a target.
    notifier().publish(target);
}

// Without this the notifier would go on holding the old target after it was acted on.
void OutgoingCallRequest::consume() { notifier().publish(std::nullopt); }

Observable<bool> &ActiveCallSignal::active()
{
    static auto *a = new Observable<bool>(false);
    return *a;
}

namespace {
IncomingCallUiState::Action &answerSlot()
{
    static IncomingCallUiState::Action a;
    return a;
}
IncomingCallUiState::Action &declineSlot()
{
    static IncomingCallUiState::Action a;
    return a;
}
} // namespace

Observable<std::optional<IncomingCallSnapshot>> &IncomingCallUiState::notifier()
{
    static auto *n = new Observable<std::optional<IncomingCallSnapshot>>(std::nullopt);
    return *n;
}

const IncomingCallUiState::Action &IncomingCallUiState::answerAction() { return answerSlot(); }
const IncomingCallUiState::Action &IncomingCallUiState::declineAction() { return declineSlot(); }

void IncomingCallUiState::show(const QString &from, Action answer, Action decline)
{
    // Both actions are in place before the snapshot goes out: an observer that reacts at once
    // finds those of this call, not of an earlier one.
    answerSlot() = std::move(answer);
    declineSlot() = std::move(decline);
    notifier().publish(IncomingCallSnapshot{from});
}

void IncomingCallUiState::clear()
{
    // Emptied before the nullopt goes out. With no incoming call both slots are empty, so a caller
    // has to test an action before running it.
    answerSlot() = nullptr;
    declineSlot() = nullptr;
    notifier().publish(std::nullopt);
}

Observable<std::optional<RoomCallSnapshot>> &RoomCallUiState::notifier()
{
    static auto *n = new Observable<std::optional<RoomCallSnapshot>>(std::nullopt);
    return *n;
}

RoomCallUiState::Action &RoomCallUiState::hangUpAction()
{
    static Action a;
    return a;
}

void RoomCallUiState::update(bool connected, bool isConference, const QString &peerLabel, int elapsedSeconds)
{
    // The values stand in the order RoomCallSnapshot takes them, not that of the parameters;
    // swapping the two flags at the end would still compile.
    notifier().publish(RoomCallSnapshot{peerLabel, elapsedSeconds, connected, isConference});
}

// Withdraws the snapshot only: hangUpAction keeps its value, unlike the actions in
// IncomingCallUiState::clear.
void RoomCallUiState::clear() { notifier().publish(std::nullopt); }

// Changes the values inside the observables and does not replace the objects, so references taken
// earlier stay valid.
void resetCallUiStateForTests()
{
    OutgoingCallRequest::notifier().publish(std::nullopt);
    ActiveCallSignal::active().set(false);
    IncomingCallUiState::clear();
    RoomCallUiState::hangUpAction() = nullptr;
    RoomCallUiState::clear();
}
