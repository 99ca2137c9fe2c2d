#pragma once

#include "platform/audio_preview_player.h"

#include <memory>

class QAudioOutput;
class QMediaPlayer;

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
