#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

// A player for one short sound that can repeat from its start until stopped.
class LoopingSoundPlayer {
public:
    virtual ~LoopingSoundPlayer() = default;

    // Stops playback; nothing happens when nothing plays. Throws on failure.
    virtual QCoro::Task<> stop() = 0;
    // Whether the next play() repeats the sound until stop().
    virtual void setLooping(bool looping) = 0;
    // Starts playing the sound and completes once playback has started. Throws when it cannot
    // (no audio output, an unreadable sound).
    virtual QCoro::Task<> play(const QUrl &source) = 0;

    // A player on the machine's default audio output (from the media module, loaded on first use).
    static std::unique_ptr<LoopingSoundPlayer> create();
};
