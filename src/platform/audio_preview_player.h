#pragma once

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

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

    // A new player of the running process (the media module's unless a test replaced the factory).
    static std::unique_ptr<AudioPreviewPlayer> create();
    // Test control: an empty factory restores the media module's player.
    static void setFactoryForTests(Factory factory);
};
