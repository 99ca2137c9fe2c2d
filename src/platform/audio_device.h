#pragma once

#include "base/app_exception.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

// A failure the sound device reports: a short code ("no_input", "no_output", "input_failed",
// "output_failed") and a Japanese message.
class AudioDeviceError : public AppException {
public:
    AudioDeviceError(QString code, QString message) : AppException(std::move(message)), m_code(std::move(code)) {}
    const QString &code() const { return m_code; }
    QString textForm() const override
    {
        return QStringLiteral("AudioDeviceError(") + m_code + QStringLiteral(", ") + message() + QStringLiteral(")");
    }

private:
    QString m_code;
};

// The sound device of a call on the hub's WebSocket call path: it captures the microphone and
// plays what it is given, both as mono float samples (-1.0 ... 1.0) at 8000 Hz, the rate of the
// call's µ-law stream. Whatever the hardware runs at is the device's own business.
class AudioDevice : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleRate = 8000;

    using QObject::QObject;
    ~AudioDevice() override = default;

    // Opens capture and playback. Throws AudioDeviceError when either cannot be opened.
    virtual QCoro::Task<> start() = 0;
    // Closes both; nothing happens when not started. Throws AudioDeviceError when closing fails.
    virtual QCoro::Task<> stop() = 0;
    // Queues samples for playback and returns at once. Throws AudioDeviceError when not started.
    virtual void play(const QVector<float> &samples) = 0;

    // The device of this machine (the media module's default input and output), made on first use.
    static AudioDevice &system();

signals:
    // A batch of captured samples, in order; emitted only between start() and stop().
    void captured(const QVector<float> &samples);
    // Capture broke down; the device stays started.
    void captureFailed(const QString &error);
};
