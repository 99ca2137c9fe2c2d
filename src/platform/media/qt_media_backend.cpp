/*
 * Creates the Qt Multimedia players, call device and camera scanner behind the MediaBackend
 * interface. The backend holds no state: the device checks ask Qt at each call, so they follow
 * devices being plugged in or removed.
 */
#include "platform/media/qt_media_backend.h"

#include "platform/media/camera_qr_scanner.h"
#include "platform/media/media_audio_preview_player.h"
#include "platform/media/qt_audio_device.h"
#include "platform/media/sound_effect_player.h"

#include <QAudioDevice>
#include <QMediaDevices>

bool QtMediaBackend::hasAudioInput() { return !QMediaDevices::audioInputs().isEmpty(); }

bool QtMediaBackend::hasAudioOutput() { return !QMediaDevices::audioOutputs().isEmpty(); }

AudioDevice *QtMediaBackend::createAudioDevice(QObject *parent) { return new QtAudioDevice(parent); }

std::unique_ptr<LoopingSoundPlayer> QtMediaBackend::createLoopingSoundPlayer()
{
    return std::make_unique<SoundEffectPlayer>();
}

std::unique_ptr<AudioPreviewPlayer> QtMediaBackend::createAudioPreviewPlayer()
{
    return std::make_unique<MediaAudioPreviewPlayer>();
}

QrScanner *QtMediaBackend::createCameraQrScanner(QObject *parent) { return new CameraQrScanner(parent); }

// The name must match the string that MediaModule::moduleFactory looks up; C linkage keeps it
// unmangled.
MediaBackend *createMediaBackend() { return new QtMediaBackend(); }
