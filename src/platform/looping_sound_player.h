#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

class QSoundEffect;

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
};

// Qt Multimedia's sound effect (uncompressed WAV, low latency) on the default audio output.
class SoundEffectPlayer : public LoopingSoundPlayer {
public:
    // How long loading the sound and starting playback may take before it counts as failed.
    static constexpr int startTimeoutMs = 5000;

    SoundEffectPlayer();
    ~SoundEffectPlayer() override;

    QCoro::Task<> stop() override;
    void setLooping(bool looping) override;
    QCoro::Task<> play(const QUrl &source) override;

private:
    std::unique_ptr<QSoundEffect> m_effect;
    bool m_looping = false;
};
