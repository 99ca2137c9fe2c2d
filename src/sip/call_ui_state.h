#pragma once

#include "base/observable.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The process-wide call state that the whole window sees: who asked the phone screen to dial,
// whether a call is active, the incoming call and the running call. Writers publish, listeners
// react; nothing here does work of its own.

enum class OutgoingCallSource { phone, chatRoom, directory, parkPickup };
QString outgoingCallSourceName(OutgoingCallSource source);

struct OutgoingCallTarget {
    QString number;
    QString label;
    OutgoingCallSource source = OutgoingCallSource::phone;
    bool isRoomCall = false;
    bool isConferenceCall = false;
    bool isParkPickup = false;
    std::optional<QString> displayDestination;
    std::optional<QString> hubHost;

    bool operator==(const OutgoingCallTarget &) const = default;
};

struct OutgoingCallOptions {
    std::optional<QString> displayDestination;
    std::optional<QString> hubHost;
    bool isConferenceCall = false;
    bool isParkPickup = false;
    bool isRoomCall = false;
};

class OutgoingCallRequest {
public:
    using Options = OutgoingCallOptions;

    // The one pending request, or none.
    static Observable<std::optional<OutgoingCallTarget>> &notifier();
    // Replaces a pending request with a new one.
    static void request(const QString &number, const QString &label, OutgoingCallSource source, const Options &options);
    static void request(const QString &number, const QString &label, OutgoingCallSource source)
    {
        request(number, label, source, Options());
    }
    static void consume();
};

class ActiveCallSignal {
public:
    // True while a call is being placed or answered or is connected.
    static Observable<bool> &active();
};

struct IncomingCallSnapshot {
    QString from;
    bool operator==(const IncomingCallSnapshot &) const = default;
};

class IncomingCallUiState {
public:
    using Action = std::function<void()>;

    static Observable<std::optional<IncomingCallSnapshot>> &notifier();
    static const Action &answerAction();
    static const Action &declineAction();

    static void show(const QString &from, Action answer, Action decline);
    static void clear();
};

struct RoomCallSnapshot {
    QString peerLabel;
    int elapsedSeconds = 0;
    bool connected = false;
    bool isConference = false;
    bool operator==(const RoomCallSnapshot &) const = default;
};

class RoomCallUiState {
public:
    using Action = std::function<void()>;

    static Observable<std::optional<RoomCallSnapshot>> &notifier();
    static Action &hangUpAction();

    // Every call tells the listeners, even with unchanged values.
    static void update(bool connected, bool isConference, const QString &peerLabel, int elapsedSeconds);
    // Does not touch hangUpAction; the writer empties it itself.
    static void clear();
};

// Test support: all holders back to their start values.
void resetCallUiStateForTests();

// The caller room to keep when the list of rooms that can place outside calls is reloaded: none
// for an empty list; the chosen room itself when the list has a room with its id; else the first.
template <typename Room>
std::optional<Room> resolveDefaultFromRoom(const QList<Room> &rooms, const std::optional<Room> &preferred)
{
    if (rooms.isEmpty()) {
        return std::nullopt;
    }
    if (preferred) {
        for (const auto &room : rooms) {
            if (room.id == preferred->id) {
                return preferred;
            }
        }
    }
    return rooms.first();
}
