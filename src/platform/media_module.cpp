#include "platform/media_module.h"

#include "base/app_exception.h"
#include "platform/audio_device.h"
#include "platform/audio_preview_player.h"
#include "platform/looping_sound_player.h"
#include "platform/module_library.h"
#include "platform/qr_scanner.h"

#include <QLibrary>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <vector>

namespace {
using CreateBackend = MediaBackend *(*)();

// The backend of a process without the media module: no devices, and every attempt to play
// says why.
class UnavailableAudioDevice : public AudioDevice {
public:
    using AudioDevice::AudioDevice;
    QCoro::Task<> start() override
    {
        throw AudioDeviceError(QStringLiteral("no_output"), MediaModule::failure());
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    void play(const QVector<float> &) override
    {
        throw AudioDeviceError(QStringLiteral("output_failed"), MediaModule::failure());
    }
};

class UnavailableSoundPlayer : public LoopingSoundPlayer {
public:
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
    void start() override {}
    void stop() override {}
};

class UnavailableBackend : public MediaBackend {
public:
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

struct State {
    MediaModule::Factory factory;
    MediaModule::Preload preload;
    MediaBackend *backend = nullptr;
    QString failure;
    // The backends a reset for tests forgot: kept for the process like the one in use, since
    // what they made may still be in use.
    std::vector<MediaBackend *> forgotten;
};

// Never destroyed: the backends it holds live as long as the loaded module, i.e. until the process
// ends, and nothing may reach a destroyed list of them while the process exits.
State &state()
{
    static auto *s = new State;
    return *s;
}
} // namespace

namespace MediaModule {
void setFactory(Factory factory, Preload preload)
{
    state().factory = std::move(factory);
    state().preload = std::move(preload);
}

MediaBackend &backend()
{
    State &s = state();
    if (s.backend) {
        return *s.backend;
    }
    QString failure;
    MediaBackend *made = s.factory ? s.factory(&failure) : nullptr;
    if (made) {
        s.failure.clear();
        s.backend = made;
        return *made;
    }
    s.failure = failure.isEmpty() ? QStringLiteral("音声とカメラのモジュールがありません") : failure;
    qWarning("%s", qPrintable(s.failure));
    // Lives for the process, like a loaded backend: what it made may still be in use.
    static UnavailableBackend unavailable;
    s.backend = &unavailable;
    return unavailable;
}

QCoro::Task<MediaBackend *> load()
{
    if (!isLoaded()) {
        // Copied: a reset for tests may replace it while the worker runs.
        const Preload preload = state().preload;
        auto work = [preload] {
            if (preload) {
                preload();
            }
        };
        co_await QtConcurrent::run(work);
    }
    MediaBackend *made = &backend();
    co_return made;
}

bool isLoaded() { return state().backend != nullptr; }

QString failure() { return state().failure; }

Factory moduleFactory(const QString &modulePath)
{
    return [modulePath](QString *failure) -> MediaBackend * {
        QString error;
        auto create = reinterpret_cast<CreateBackend>(ModuleLibrary::resolve(modulePath, "createMediaBackend", &error));
        if (!create) {
            *failure = QStringLiteral("音声とカメラのモジュールを読み込めませんでした: ") + error;
            return nullptr;
        }
        return create();
    };
}

Preload modulePreload(const QString &modulePath)
{
    return [modulePath] {
        // Never unloaded (see ModuleLibrary); a failure is reported by the factory.
        QLibrary library(modulePath);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        library.load();
    };
}

void resetForTests()
{
    if (state().backend) {
        state().forgotten.push_back(state().backend);
    }
    state().backend = nullptr;
    state().failure.clear();
}
} // namespace MediaModule
