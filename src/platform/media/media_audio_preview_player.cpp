/*
 * Plays a voice preview and lets the caller wait until it is heard or has failed. One
 * QMediaPlayer, made on the first play(), serves all previews, and the shared generation counter
 * tells a waiting play() whether it is still the current one.
 */
#include "platform/media/media_audio_preview_player.h"

#include "base/app_exception.h"
#include "base/one_shot.h"
#include "platform/audio_devices.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

MediaAudioPreviewPlayer::MediaAudioPreviewPlayer() = default;

MediaAudioPreviewPlayer::~MediaAudioPreviewPlayer()
{
    ++*m_generation;
    if (m_player) {
        m_player->stop();
    }
}

void MediaAudioPreviewPlayer::stop()
{
    if (m_player) {
        m_player->stop();
    }
}

QCoro::Task<> MediaAudioPreviewPlayer::play(QUrl url)
{
    if (!AudioDevices::hasAudioOutput()) {
        throw AppException(QStringLiteral("no audio output device"));
    }
    if (!m_player) {
        // Declared before the player in the class, the output is destroyed after it, so the
        // player's pointer to it stays valid.
        m_output = std::make_unique<QAudioOutput>();
        m_player = std::make_unique<QMediaPlayer>();
        m_player->setAudioOutput(m_output.get());
    }
    QMediaPlayer *player = m_player.get();
    player->stop();
    // Held by the coroutine itself, since this object may be gone after the wait. If a second
    // play() raises the count from 1 to 2, the first finds 2 instead of 1 and returns.
    const std::shared_ptr<quint64> generation = m_generation;
    const quint64 start = ++*generation;
    // Set by whichever comes first: playing, an error, the time limit. The connections live on
    // a context object of this start only.
    auto outcome = std::make_shared<OneShot<QString>>();
    auto context = std::make_unique<QObject>();
    QObject::connect(player, &QMediaPlayer::playbackStateChanged, context.get(),
                     [outcome](QMediaPlayer::PlaybackState state) {
                         if (state == QMediaPlayer::PlayingState) {
                             // An empty string means success, which is why an error without text
                             // gets a text below.
                             outcome->set(QString());
                         }
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, context.get(),
                     [outcome](QMediaPlayer::Error, const QString &text) {
                         outcome->set(text.isEmpty() ? QStringLiteral("playback failed") : text);
                     });
    QTimer::singleShot(startTimeoutMs, context.get(),
                       [outcome] { outcome->set(QStringLiteral("playback did not start in time")); });
    // Started only after the connections exist, so an error raised straight away is not missed.
    player->setSource(url);
    player->play();
    const QString error = co_await *outcome;
    if (*generation != start) {
        // A newer preview replaced this one, or the player is gone: not this one's failure.
        co_return;
    }
    if (!error.isEmpty()) {
        throw AppException(error);
    }
}
