#include "platform/media_module.h"

#include "base/app_exception.h"
#include "platform/audio_device.h"
#include "platform/audio_preview_player.h"
#include "platform/lazy_module.h"
#include "platform/looping_sound_player.h"
#include "platform/qr_scanner.h"

namespace {
// The backend of a process without the media module: no devices, and every attempt to play
// says why.
class UnavailableAudioDevice : public AudioDevice {
public:
    using AudioDevice::AudioDevice;
    QCoro::Task<> start() override
    {
        // The same code that QtAudioDevice gives when it finds no speaker, so callers can treat
        // both cases alike.
        throw AudioDeviceError(QStringLiteral("no_output"), MediaModule::failure());
        // Never reached, but it makes the function a coroutine: the exception is kept in the task
        // and appears when the caller awaits it, not at the call.
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    void play(const QVector<float> &) override
    {
        // This is a plain function, so unlike start() it throws right at the call.
        throw AudioDeviceError(QStringLiteral("output_failed"), MediaModule::failure());
    }
};

class UnavailableSoundPlayer : public LoopingSoundPlayer {
public:
    // Stopping succeeds, since play() never starts anything; callers can clean up without a
    // special case.
    QCoro::Task<> stop() override { co_return; }
    void setLooping(bool) override {}
    QCoro::Task<> play(const QUrl &) override
    {
        throw AppException(MediaModule::failure());
        co_return;
    }
};

class UnavailablePreviewPlayer : public AudioPreviewPlayer {
public:
    void stop() override {}
    QCoro::Task<> play(QUrl) override
    {
        throw AppException(MediaModule::failure());
        co_return;
    }
};

class UnavailableQrScanner : public QrScanner {
public:
    using QrScanner::QrScanner;
    bool isAvailable() const override { return false; }
    // Starting does nothing and emits nothing, so callers learn from isAvailable() that no frames
    // will come.
    void start() override {}
    void stop() override {}
    // Without the module there is no decoder either: the picture is not read.
    void scanPicture(const QImage &) override { emit pictureNotRead(); }
};

class UnavailableBackend : public MediaBackend {
public:
    // Both answers are a plain no rather than an error, so asking about devices works without the
    // module.
    bool hasAudioInput() override { return false; }
    bool hasAudioOutput() override { return false; }
    AudioDevice *createAudioDevice(QObject *parent) override { return new UnavailableAudioDevice(parent); }
    std::unique_ptr<LoopingSoundPlayer> createLoopingSoundPlayer() override
    {
        return std::make_unique<UnavailableSoundPlayer>();
    }
    std::unique_ptr<AudioPreviewPlayer> createAudioPreviewPlayer() override
    {
        return std::make_unique<UnavailablePreviewPlayer>();
    }
    QrScanner *createCameraQrScanner(QObject *parent) override { return new UnavailableQrScanner(parent); }
};

// Sound and camera of the process, made with their first use.
LazyModule<MediaBackend> &module()
{
    // Never deleted, so it stays usable by code that runs while the process shuts down. The static
    // is set up once, even if several threads arrive together.
    static auto *m = new LazyModule<MediaBackend>(QStringLiteral("音声とカメラのモジュールがありません"),
                                                  [] { return new UnavailableBackend(); });
    return *m;
}
} // namespace

namespace MediaModule {
// Both functions are moved on, as the module keeps them for a later first use.
void setFactory(Factory factory, Preload preload) { module().setFactory(std::move(factory), std::move(preload)); }

MediaBackend &backend() { return module().backend(); }

QCoro::Task<MediaBackend *> load() { return module().load(); }

bool isLoaded() { return module().isLoaded(); }

QString failure() { return module().failure(); }

Factory moduleFactory(const QString &modulePath)
{
    // The lookup goes by this exact name, so renaming the exported function means changing it here
    // too.
    return LazyModule<MediaBackend>::moduleFactory(modulePath, "createMediaBackend",
                                                   QStringLiteral("音声とカメラのモジュールを読み込めませんでした: "));
}

Preload modulePreload(const QString &modulePath) { return LazyModule<MediaBackend>::modulePreload(modulePath); }

void resetForTests() { module().resetForTests(); }
} // namespace MediaModule
