#pragma once

#include <memory>

class AudioDevice;
class AudioPreviewPlayer;
class LoopingSoundPlayer;
class QObject;
class QrScanner;

// What the machine's sound devices and camera give the program: sound output and input, short
// sounds, voice previews and the camera's QR codes. Qt Multimedia and the QR decoder behind it
// live in a module of their own (MediaModule), so a start that plays and scans nothing does not
// load them.
class MediaBackend {
public:
    virtual ~MediaBackend() = default;

    virtual bool hasAudioInput() = 0;
    virtual bool hasAudioOutput() = 0;
    // The call's microphone and speaker (see AudioDevice).
    virtual AudioDevice *createAudioDevice(QObject *parent) = 0;
    virtual std::unique_ptr<LoopingSoundPlayer> createLoopingSoundPlayer() = 0;
    virtual std::unique_ptr<AudioPreviewPlayer> createAudioPreviewPlayer() = 0;
    virtual QrScanner *createCameraQrScanner(QObject *parent) = 0;
};
