#include "core/call_alerts/ringtone_player.h"

#include "base/app_exception.h"
#include "base/serial_queue.h"
#include "platform/looping_sound_player.h"

#include <QDebug>

namespace {
struct State {
    std::unique_ptr<LoopingSoundPlayer> player;
    bool playing = false;
    // A start has been asked for and has neither started playback nor been stopped.
    bool starting = false;
    // Raised by every start and every stop; a start that finds it changed has been overtaken.
    quint64 generation = 0;
    // The player's operations run one at a time in the order they were asked for, so a stop
    // asked for while a start is under way runs after that start and silences it.
    std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>();
};

State &state()
{
    static State s;
    return s;
}

LoopingSoundPlayer &player()
{
    auto &s = state();
    if (!s.player) {
        s.player = LoopingSoundPlayer::create();
    }
    return *s.player;
}

void console(const QString &prefix, std::exception_ptr error) { qWarning().noquote() << prefix + errorText(error); }
} // namespace

bool RingtonePlayer::isPlaying() { return state().playing; }

QCoro::Task<> RingtonePlayer::start()
{
    auto &s = state();
    if (s.playing || s.starting) {
        co_return;
    }
    s.starting = true;
    const quint64 generation = ++s.generation;
    auto step = [generation]() -> QCoro::Task<> {
        if (state().generation != generation) {
            co_return; // stopped before the player was reached
        }
        try {
            auto &p = player();
            co_await p.stop();
            p.setLooping(true);
            co_await p.play(assetUrl());
        } catch (...) {
            console(QStringLiteral("RingtonePlayer.start FAILED (着信音が鳴らない可能性): "), std::current_exception());
            if (state().generation == generation) {
                state().starting = false;
            }
            co_return;
        }
        // A stop that came meanwhile is queued behind this step and silences the player; the
        // flag stays clear.
        if (state().generation == generation) {
            state().starting = false;
            state().playing = true;
        }
    };
    auto queued = s.queue->run(std::move(step));
    co_await std::move(queued);
}

QCoro::Task<> RingtonePlayer::stop()
{
    auto &s = state();
    if (!s.playing && !s.starting) {
        co_return; // the player is not touched
    }
    ++s.generation;
    s.starting = false;
    s.playing = false;
    auto step = []() -> QCoro::Task<> {
        try {
            co_await player().stop();
        } catch (...) {
            console(QStringLiteral("RingtonePlayer.stop failed: "), std::current_exception());
        }
    };
    auto queued = s.queue->run(std::move(step));
    co_await std::move(queued);
}

void RingtonePlayer::setPlayerForTests(std::unique_ptr<LoopingSoundPlayer> p)
{
    auto &s = state();
    s.player = std::move(p);
    s.playing = false;
    s.starting = false;
    s.generation = 0;
    s.queue = std::make_unique<SerialQueue>();
}

void RingtonePlayer::resetForTests() { setPlayerForTests(nullptr); }
