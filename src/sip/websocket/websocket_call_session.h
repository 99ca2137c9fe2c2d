#pragma once

#include "sip/websocket/media_channel.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AudioBridge;
class AudioDevice;

// Where one call's media lives, as the control channel names it.
struct MediaTarget {
    QString mediaHost;
    QString mediaConnectionId;

    // A target only when "media_host" and "media_connection_id" are both non-empty texts.
    static std::optional<MediaTarget> tryParse(const nlohmann::ordered_json &message);
};

// What a call session needs besides its target: how to make the media URL, the sound device and
// the timing of audio starts.
struct WebSocketCallSessionSettings {
    MediaChannel::UrlBuilder urlBuilder; // empty: the production URL
    AudioDevice *audioDevice = nullptr;  // null: the machine's own
    int mediaStartTimeoutMs = 15000;
    // Waits between audio start attempts when answering: 300 ms, 800 ms, 1.5 s, 3 s.
    QList<int> audioStartRetryDelaysMs{300, 800, 1500, 3000};
};

// One call's media: one media channel and, once audio runs, one audio bridge.
class WebSocketCallSession {
public:
    WebSocketCallSession(MediaTarget target, WebSocketCallSessionSettings settings);
    ~WebSocketCallSession();
    WebSocketCallSession(const WebSocketCallSession &) = delete;
    WebSocketCallSession &operator=(const WebSocketCallSession &) = delete;

    MediaChannel &channel() { return *m_channel; }

    // Connects the media channel. Rethrows MediaAlreadyConnectedException (the channel closed)
    // and any other failure (the session stopped).
    QCoro::Task<> connect();
    // connect, then startAudio with the same flag.
    QCoro::Task<> start(bool answer);
    // Starts the audio bridge; when answering, sends "ANSWER" first and retries with the delays.
    // Throws when the audio cannot be started (the session is stopped then).
    QCoro::Task<> startAudio(bool answer);
    // Stops the audio, sends "HANGUP" and closes the media channel. A second stop does nothing.
    QCoro::Task<> stop();

    // Completes once the media channel has closed, from either side.
    OneShotEvent &closed() { return m_channel->closed(); }
    bool audioFailed() const { return m_audioFailed; }
    int attempts() const { return m_attempts; }

private:
    MediaTarget m_target;
    WebSocketCallSessionSettings m_settings;
    std::unique_ptr<MediaChannel> m_channel;
    std::unique_ptr<AudioBridge> m_bridge;
    bool m_audioFailed = false;
    bool m_stopped = false;
    int m_attempts = 0;
};
