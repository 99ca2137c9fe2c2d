/*
 * Plays a short sound, once or repeating, through a single QSoundEffect made on the first play().
 * play() waits first for the sound to load and then for playback to begin, and turns an error or a
 * timeout into an exception.
 */
#include "platform/media/sound_effect_player.h"

#include "base/app_exception.h"
#include "platform/audio_devices.h"

#include <QSoundEffect>

#include <qcoro/qcorosignal.h>

#include <chrono>

SoundEffectPlayer::SoundEffectPlayer() = default;
// Defined here, where QSoundEffect is a complete type, as the unique_ptr needs to delete it.
SoundEffectPlayer::~SoundEffectPlayer() = default;

QCoro::Task<> SoundEffectPlayer::stop()
{
    if (m_effect) {
        m_effect->stop();
    }
    co_return;
}

void SoundEffectPlayer::setLooping(bool looping) { m_looping = looping; }

QCoro::Task<> SoundEffectPlayer::play(const QUrl &source)
{
    if (!AudioDevices::hasAudioOutput()) {
        throw AppException(QStringLiteral("no audio output device"));
    }
    if (!m_effect) {
        m_effect = std::make_unique<QSoundEffect>();
    }
    QSoundEffect *effect = m_effect.get();
    // Left alone when unchanged, so repeating the same sound does not load it again.
    if (effect->source() != source) {
        effect->setSource(source);
    }
    effect->setLoopCount(m_looping ? QSoundEffect::Infinite : 1);
    const auto timeout = std::chrono::milliseconds(startTimeoutMs);
    // A loop, because a change from Null to Loading also wakes the wait. The time limit applies to
    // each wait, not to their sum.
    while (effect->status() == QSoundEffect::Loading || effect->status() == QSoundEffect::Null) {
        // Awaited apart from the test: GCC 12 leaks the task awaited inside an if condition.
        const auto changed = co_await qCoro(effect, &QSoundEffect::statusChanged, timeout);
        if (!changed) {
            throw AppException(QStringLiteral("the sound did not load in time"));
        }
    }
    if (effect->status() != QSoundEffect::Ready) {
        throw AppException(QStringLiteral("the sound cannot be played: ") + source.toString());
    }
    effect->play();
    // If play() took effect at once there is nothing to wait for.
    while (!effect->isPlaying()) {
        const auto changed = co_await qCoro(effect, &QSoundEffect::playingChanged, timeout);
        if (!changed) {
            throw AppException(QStringLiteral("playback did not start in time"));
        }
        if (effect->status() == QSoundEffect::Error) {
            throw AppException(QStringLiteral("playback failed"));
        }
    }
}
