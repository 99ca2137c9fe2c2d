/*
 * Runs the media side of one call: parses where the media lives, connects the channel, starts
 * audio over it and tears both down. connect() must succeed before startAudio(), and start()
 * chains the two. Methods suspend at each co_await, so stop() may run in the middle of
 * startAudio(); the shared m_stopped flag tells the resumed code to give up.
 */
#include "sip/websocket/websocket_call_session.h"

#include "base/clock.h"
#include "base/json_fields.h"
#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/audio_device.h"
#include "sip/websocket/audio_bridge.h"

std::optional<MediaTarget> MediaTarget::tryParse(const nlohmann::ordered_json &message)
{
    const auto fields = json::Fields::tolerant(message);
    const QString host = fields.text("media_host").value_or(QString());
    const QString id = fields.text("media_connection_id").value_or(QString());
    if (host.isEmpty() || id.isEmpty()) {
        return std::nullopt;
    }
    return MediaTarget{host, id};
}

// The channel is built from the members because the parameters are already moved from; this relies
// on m_target and m_settings being declared before m_channel.
WebSocketCallSession::WebSocketCallSession(MediaTarget target, WebSocketCallSessionSettings settings)
    : m_target(std::move(target)), m_settings(std::move(settings)),
      m_channel(std::make_unique<MediaChannel>(m_target.mediaConnectionId, m_target.mediaHost, m_settings.urlBuilder))
{
    if (!m_settings.audioDevice) {
        m_settings.audioDevice = &AudioDevice::system();
    }
}

WebSocketCallSession::~WebSocketCallSession() = default;

QCoro::Task<> WebSocketCallSession::connect()
{
    // A catch block cannot contain co_await, so the exception is kept and the cleanup runs after
    // the try.
    std::exception_ptr failure;
    bool conflict = false;
    try {
        co_await m_channel->connect();
    } catch (const MediaAlreadyConnectedException &) {
        conflict = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (conflict) {
        logLine(QStringLiteral("WebSocketCallSession: 別の接続が先に繋いでいたので、この接続は何もしない"));
        // Closes the channel directly, since stop() would also send a hangup.
        co_await m_channel->close();
        std::rethrow_exception(failure);
    }
    if (failure) {
        DebugLogger::instance().log(QStringLiteral("WebSocketCallSession: 繋げない"), failure);
        co_await stop();
        std::rethrow_exception(failure);
    }
    logLine(QStringLiteral("WebSocketCallSession: メディアに繋いだ host=") + m_target.mediaHost);
}

QCoro::Task<> WebSocketCallSession::start(bool answer)
{
    co_await connect();
    co_await startAudio(answer);
}

QCoro::Task<> WebSocketCallSession::startAudio(bool answer)
{
    if (m_bridge) {
        co_return;
    }
    if (answer) {
        // Sent once, ahead of the loop, so retries do not repeat it.
        m_channel->answer();
    }
    const QList<int> delays = answer ? m_settings.audioStartRetryDelaysMs : QList<int>{};
    for (int n = 1;; ++n) {
        // Checked on every round, because stop() may have run during the delay.
        if (m_stopped) {
            throw AppException(QStringLiteral("通話はもう終わっている"));
        }
        m_attempts = n;
        auto bridge = std::make_unique<AudioBridge>(*m_settings.audioDevice, *m_channel);
        std::exception_ptr failure;
        try {
            co_await bridge->start(m_settings.mediaStartTimeoutMs);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && m_stopped) {
            // Stopped while the device was starting: this bridge must not run.
            co_await bridge->stop();
            throw AppException(QStringLiteral("通話はもう終わっている"));
        }
        if (!failure) {
            m_bridge = std::move(bridge);
            logLine(QStringLiteral("WebSocketCallSession: 音声を始めた 応答=") + boolText(answer)
                    + QStringLiteral(" 試行=") + QString::number(n));
            co_return;
        }
        try {
            co_await bridge->stop();
        } catch (...) {}
        if (m_stopped) {
            // Ended by its owner meanwhile: not an audio failure.
            std::rethrow_exception(failure);
        }
        // With four delays, attempts 1 to 4 can each be followed by a wait and a failed fifth
        // gives up. Without answering the list is empty, so the first failure is final.
        if (n > delays.size() || !m_channel->isOpen()) {
            DebugLogger::instance().log(
                QStringLiteral("WebSocketCallSession: 音声を始められない 試行=") + QString::number(n), failure);
            // Set before stop() closes the channel, so code woken by closed() can already read it.
            m_audioFailed = true;
            co_await stop();
            std::rethrow_exception(failure);
        }
        const int waitMs = delays[n - 1];
        DebugLogger::instance().log(QStringLiteral("WebSocketCallSession: 音声を始められないので ")
                                        + QString::number(waitMs) + QStringLiteral("ms 後に再試行する 試行=")
                                        + QString::number(n),
                                    failure);
        co_await delay(waitMs);
    }
}

QCoro::Task<> WebSocketCallSession::stop()
{
    if (m_stopped) {
        co_return;
    }
    // Set before the first suspension, so an overlapping stop() returns at once, possibly before
    // this one has finished closing.
    m_stopped = true;
    if (auto bridge = std::move(m_bridge)) {
        co_await bridge->stop();
    }
    m_channel->hangup();
    co_await m_channel->close();
    logLine(QStringLiteral("WebSocketCallSession: 通話を終えた"));
}
