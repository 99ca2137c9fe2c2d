#pragma once

#include "base/app_exception.h"
#include "base/one_shot.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class WebSocket;

// The audio parameters the media server announces with MEDIA_START.
struct MediaStart {
    QString format;           // "ulaw"
    int optimalFrameSize = 0; // bytes per outgoing audio frame
    int ptime = 0;            // packet time in milliseconds (logged only)

    bool operator==(const MediaStart &) const = default;

    // Parameters only when "event" is "MEDIA_START", "connection_id" and "format" are texts and
    // "optimal_frame_size" and "ptime" are integers (a number with a fraction, a text or a
    // missing value fails).
    static std::optional<MediaStart> tryParse(const nlohmann::ordered_json &object);
    // The plain line form: "MEDIA_START" and whitespace-separated key:value words.
    static std::optional<MediaStart> tryParsePlain(const QString &text);
};

// What one text frame of the media server says: its event name (the JSON object's "event",
// else the text up to the first blank) and, for MEDIA_START, the parameters when they read.
struct MediaNotice {
    QString event;
    std::optional<MediaStart> start;

    static MediaNotice read(const QString &text);
};

// The media server refused the upgrade with 409: another connection of the same user already
// holds this media connection (another device took the call).
class MediaAlreadyConnectedException : public AppException {
public:
    // url: the URL refused; the text shows it with the connection id masked.
    MediaAlreadyConnectedException(QUrl url, const QString &maskedUrl);
    const QUrl &url() const { return m_url; }
    QString textForm() const override { return message(); }

    // True when the error text says the server answered the handshake with status 409.
    static bool looksLikeConflict(const QString &errorText);

private:
    QUrl m_url;
};

// The media host or connection id of a call cannot make a media URL.
class MediaTargetError : public AppException {
public:
    using AppException::AppException;
};

// One call's media WebSocket: it tells the media server when the user answers or hangs up,
// reads the server's events (MEDIA_START, MEDIA_XOFF, MEDIA_XON) and carries µ-law audio both
// ways as binary frames. Never reused: a new call makes a new channel.
class MediaChannel : public QObject {
    Q_OBJECT
public:
    // Makes the media URL of a host and a connection id.
    using UrlBuilder = std::function<QUrl(const QString &host, const QString &connectionId)>;

    static constexpr int connectTimeoutMs = 10000;
    static constexpr int productionPort = 8089;

    // builder: empty means the production URL (buildUri).
    MediaChannel(QString connectionId, QString host, UrlBuilder builder = {}, QObject *parent = nullptr);
    ~MediaChannel() override;

    const QString &host() const { return m_host; }
    // The media URL; empty when the host or the id cannot make one.
    QUrl uri() const;

    // "wss://" host ":8089/media/" and the id as one percent-encoded path segment. Throws
    // MediaTargetError for a host that is not a plain DNS name or IP address, or an empty id.
    static QUrl buildUri(const QString &host, const QString &connectionId);
    // The same URL shape with another scheme, host and port (the test seam shares the encoding).
    static QUrl buildUriWith(const QString &scheme, const QString &host, int port, const QString &connectionId);
    // A DNS name or an IP literal; no port, user info, path or other URL parts.
    static bool isValidHost(const QString &host);
    // The URL with its last path segment masked to its last 4 characters.
    static QString maskUrl(const QUrl &url);

    // Opens the socket (at most connectTimeoutMs). Throws MediaAlreadyConnectedException on 409;
    // any other failure is logged and rethrown.
    QCoro::Task<> connect();
    void answer() { sendCommand(QStringLiteral("ANSWER")); }
    void hangup() { sendCommand(QStringLiteral("HANGUP")); }
    // One binary frame; dropped while the server paused the flow or without a socket.
    void sendAudio(const QByteArray &bytes);
    // Closes the socket (code 1000) when open, marks the channel closed and ends the audio.
    QCoro::Task<> close();

    bool isOpen() const;
    bool isPaused() const { return m_paused; }
    // The latest readable MEDIA_START.
    const std::optional<MediaStart> &start() const { return m_start; }
    // Waits for the first readable MEDIA_START, at most timeoutMs; throws when the time runs out
    // or the channel closes first.
    QCoro::Task<MediaStart> firstStart(int timeoutMs);
    // Completes once the channel has closed for any reason (server close, error, close()).
    OneShotEvent &closed() { return m_closed; }
    bool isClosed() const { return m_closed.isFired(); }

signals:
    // A received audio frame (a copy), in order of arrival.
    void audio(const QByteArray &bytes);
    // close() ended the audio stream.
    void audioEnded();
    // The channel closed (emitted once, right before closed() completes).
    void channelClosed();
    // A readable MEDIA_START arrived.
    void startReceived();

private:
    QUrl makeUrl() const;
    void onText(const QString &text);
    void sendCommand(const QString &word);
    void markClosed();

    QString m_connectionId;
    QString m_host;
    UrlBuilder m_builder;
    QPointer<WebSocket> m_socket;
    std::optional<MediaStart> m_start;
    MediaStart m_firstStartValue;
    bool m_firstStartSeen = false;
    bool m_paused = false;
    bool m_audioEnded = false;
    bool m_closeQueued = false;
    OneShotEvent m_closed;
};
