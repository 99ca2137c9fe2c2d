#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

class LoopingSoundPlayer;

// The looping ringtone of an incoming call. The phone home screen starts it when it shows an
// incoming call and stops it when the call is answered, declined, connected or ends. Nothing is
// reported to the caller: failures go to the developer console only.
class RingtonePlayer {
public:
    RingtonePlayer() = delete;

    // The application asset played, "sounds/ringtone.wav".
    static inline const QString asset = QStringLiteral("sounds/ringtone.wav");
    static QUrl assetUrl() { return QUrl(QStringLiteral("qrc:/") + asset); }

    // Starts the ringtone from the beginning, looping; nothing when it already plays or starts.
    static QCoro::Task<> start();
    // Stops the ringtone. A stop that arrives while a start is still under way wins: the
    // ringtone is silent afterwards. Nothing when it neither plays nor starts.
    static QCoro::Task<> stop();
    // Whether the ringtone plays now (set once playback has started, cleared by stop).
    static bool isPlaying();

    // Test control: the player to use from now on (none: the platform's own on next use), with
    // the ringtone back in its initial state.
    static void setPlayerForTests(std::unique_ptr<LoopingSoundPlayer> player);
    static void resetForTests();
};
