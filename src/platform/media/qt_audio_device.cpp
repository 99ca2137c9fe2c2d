/*
 * Runs the call's microphone and speaker and converts between their formats and the call's mono
 * samples. Captured bytes pass through onCaptureReady, toMono and a resampler to the captured
 * signal. Samples given to play() go the other way into m_playbackQueue, which flushPlayback
 * empties into the sink as room appears. start() must succeed before either path works, and
 * closeAll undoes it for stop(), a failed start and the destructor.
 */
#include "platform/media/qt_audio_device.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

QtAudioDevice::QtAudioDevice(QObject *parent) : AudioDevice(parent)
{
    m_flushTimer = new QTimer(this);
    // The timer retries every 10 ms what the sink had no room for when play() was called.
    m_flushTimer->setInterval(10);
    connect(m_flushTimer, &QTimer::timeout, this, &QtAudioDevice::flushPlayback);
}

QtAudioDevice::~QtAudioDevice() { closeAll(); }

QAudioFormat QtAudioDevice::callFormat()
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

namespace {
QAudioFormat formatFor(const QAudioDevice &device)
{
    const QAudioFormat wanted = QtAudioDevice::callFormat();
    return device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
}
} // namespace

QCoro::Task<> QtAudioDevice::start()
{
    if (m_running) {
        co_return;
    }
    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull()) {
        throw AudioDeviceError(QStringLiteral("no_input"), QStringLiteral("マイクが見つかりません"));
    }
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull()) {
        throw AudioDeviceError(QStringLiteral("no_output"), QStringLiteral("スピーカーが見つかりません"));
    }
    m_inputFormat = formatFor(input);
    m_outputFormat = formatFor(output);
    if (!m_inputFormat.isValid() || !m_outputFormat.isValid()) {
        throw AudioDeviceError(QStringLiteral("no_format"), QStringLiteral("音声の形式を決められません"));
    }
    // Made anew for each start, so no position or sample of an earlier run leaks in. A 48000 Hz
    // microphone gives a step of 6 input samples per output sample.
    m_captureResampler = std::make_unique<LinearResampler>(m_inputFormat.sampleRate(), sampleRate);
    m_playbackResampler = std::make_unique<LinearResampler>(sampleRate, m_outputFormat.sampleRate());

    m_source = std::make_unique<QAudioSource>(input, m_inputFormat);
    m_captureIo = m_source->start();
    if (!m_captureIo || m_source->error() != QAudio::NoError) {
        closeAll();
        throw AudioDeviceError(QStringLiteral("input_failed"), QStringLiteral("マイクを開けません"));
    }
    connect(m_captureIo, &QIODevice::readyRead, this, &QtAudioDevice::onCaptureReady);

    m_sink = std::make_unique<QAudioSink>(output, m_outputFormat);
    m_playbackIo = m_sink->start();
    if (!m_playbackIo || m_sink->error() != QAudio::NoError) {
        // The microphone is already open here; closing everything leaves the object as before the
        // start, ready for another try.
        closeAll();
        throw AudioDeviceError(QStringLiteral("output_failed"), QStringLiteral("スピーカーを開けません"));
    }
    m_flushTimer->start();
    // Set last: until then onCaptureReady and flushPlayback return at once and play() throws.
    m_running = true;
}

QCoro::Task<> QtAudioDevice::stop()
{
    closeAll();
    co_return;
}

void QtAudioDevice::closeAll()
{
    m_running = false;
    if (m_flushTimer) {
        m_flushTimer->stop();
    }
    if (m_captureIo) {
        // The source and sink own these I/O objects, so they are disconnected and their pointers
        // cleared before the owners are destroyed.
        disconnect(m_captureIo, nullptr, this, nullptr);
    }
    if (m_source) {
        m_source->stop();
    }
    if (m_sink) {
        m_sink->stop();
    }
    m_captureIo = nullptr;
    m_playbackIo = nullptr;
    m_source.reset();
    m_sink.reset();
    // Leftover bytes may be in a format that the next start does not use.
    m_captureRest.clear();
    m_playbackQueue.clear();
}

void QtAudioDevice::onCaptureReady()
{
    if (!m_running || !m_captureIo) {
        return;
    }
    QByteArray bytes = m_captureRest + m_captureIo->readAll();
    const int frameBytes = m_inputFormat.bytesPerFrame();
    if (frameBytes <= 0) {
        return;
    }
    // A read may end inside a frame. With 4-byte frames, 10 bytes give 8 to convert now and 2 kept
    // in front of the next read; the rest is saved before the truncation cuts it off.
    const qsizetype whole = bytes.size() - bytes.size() % frameBytes;
    m_captureRest = bytes.mid(whole);
    bytes.truncate(whole);
    if (bytes.isEmpty()) {
        return;
    }
    const QVector<float> samples = m_captureResampler->process(AudioSampleConversion::toMono(bytes, m_inputFormat));
    if (!samples.isEmpty()) {
        emit captured(samples);
    }
    // m_source is tested again because a listener of captured may have closed the device.
    if (m_source && m_source->error() != QAudio::NoError) {
        emit captureFailed(QStringLiteral("マイクの音を読めません"));
    }
}

void QtAudioDevice::play(const QVector<float> &samples)
{
    if (!m_running) {
        throw AudioDeviceError(QStringLiteral("not_started"), QStringLiteral("スピーカーが開いていません"));
    }
    m_playbackQueue += AudioSampleConversion::fromMono(m_playbackResampler->process(samples), m_outputFormat);
    // The duration is in microseconds. For 8000 Hz mono float, 400 ms are 3200 frames or 12800
    // bytes.
    const qsizetype limit =
        static_cast<qsizetype>(m_outputFormat.bytesForDuration(static_cast<qint64>(maxQueuedPlaybackMs) * 1000));
    if (limit > 0 && m_playbackQueue.size() > limit) {
        const int frameBytes = std::max(1, m_outputFormat.bytesPerFrame());
        qsizetype excess = m_playbackQueue.size() - limit;
        // Rounded up to whole frames, so the cut does not shift samples or channels: with 4-byte
        // frames an excess of 10 becomes 12.
        excess += (frameBytes - excess % frameBytes) % frameBytes;
        m_playbackQueue.remove(0, excess);
    }
    flushPlayback();
}

void QtAudioDevice::flushPlayback()
{
    if (!m_running || !m_sink || !m_playbackIo || m_playbackQueue.isEmpty()) {
        return;
    }
    // Offering no more than the free space leaves the rest in the queue for the next tick.
    const qsizetype room = std::min<qsizetype>(m_sink->bytesFree(), m_playbackQueue.size());
    if (room <= 0) {
        return;
    }
    const qint64 written = m_playbackIo->write(m_playbackQueue.constData(), room);
    // The sink may take less than offered, and an error gives a negative count; only what was
    // taken leaves the queue.
    if (written > 0) {
        m_playbackQueue.remove(0, written);
    }
}
