#pragma once

#include "platform/media_backend.h"

// The media backend of Qt Multimedia and ZXing: the machine's default devices and camera. The
// application gets it from this folder's shared module (MediaModule::moduleFactory); a test links
// the folder's library and sets a factory that makes it in the process.
class QtMediaBackend : public MediaBackend {
public:
    bool hasAudioInput() override;
    bool hasAudioOutput() override;
    AudioDevice *createAudioDevice(QObject *parent) override;
    std::unique_ptr<LoopingSoundPlayer> createLoopingSoundPlayer() override;
    std::unique_ptr<AudioPreviewPlayer> createAudioPreviewPlayer() override;
    QrScanner *createCameraQrScanner(QObject *parent) override;
};

// The module's entry: a new backend, which the caller keeps for the process.
extern "C" MediaBackend *createMediaBackend();
