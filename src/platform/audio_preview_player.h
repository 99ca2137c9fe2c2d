#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

// Plays one sound from a URL (a voice sample) on the default audio output, stopping the one
// before. It sends nothing but the URL's own request: no credentials of the hub.
class AudioPreviewPlayer {
public:
    using Factory = std::function<std::unique_ptr<AudioPreviewPlayer>()>;

    virtual ~AudioPreviewPlayer() = default;

    // Stops what plays now; nothing happens when nothing plays.
    virtual void stop() = 0;
    // Starts playing url and completes once playback has started; the sound plays on after it.
    // Throws when it cannot start (no output, an unreadable or unreachable sound, a time-out).
    virtual QCoro::Task<> play(QUrl url) = 0;

    // A new player of the running process (Qt Multimedia unless a test replaced the factory).
    static std::unique_ptr<AudioPreviewPlayer> create();
    // Test control: an empty factory restores Qt Multimedia.
    static void setFactoryForTests(Factory factory);
};

// QMediaPlayer with a QAudioOutput.
class MediaAudioPreviewPlayer : public AudioPreviewPlayer {
public:
    static constexpr int startTimeoutMs = 10000;

    MediaAudioPreviewPlayer();
    ~MediaAudioPreviewPlayer() override;

    void stop() override;
    QCoro::Task<> play(QUrl url) override;

private:
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
    // Counts the starts; the destructor moves it on too, so a start that was waiting ends quietly.
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};
