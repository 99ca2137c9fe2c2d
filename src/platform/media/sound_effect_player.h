#pragma once

#include "platform/looping_sound_player.h"

#include <memory>

class QSoundEffect;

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
