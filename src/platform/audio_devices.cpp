/*
 * Answers whether audio input or output exists from a test override when one is set, otherwise
 * from the media module's backend.
 */
#include "platform/audio_devices.h"

#include "platform/media_module.h"

namespace {
std::optional<bool> &inputOverride()
{
    static std::optional<bool> v;
    return v;
}
std::optional<bool> &outputOverride()
{
    static std::optional<bool> v;
    return v;
}
} // namespace

namespace AudioDevices {
bool hasAudioInput()
{
    if (inputOverride()) {
        // The optional itself tells whether an override exists, so a fixed answer of false is
        // returned as false and does not fall through to the backend.
        return *inputOverride();
    }
    return MediaModule::backend().hasAudioInput();
}

QCoro::Task<bool> hasAudioInputSoon()
{
    if (inputOverride()) {
        co_return *inputOverride();
    }
    MediaBackend *backend = co_await MediaModule::load();
    co_return backend->hasAudioInput();
}

bool hasAudioOutput()
{
    if (outputOverride()) {
        return *outputOverride();
    }
    return MediaModule::backend().hasAudioOutput();
}

void setAudioInputForTests(std::optional<bool> present) { inputOverride() = present; }
void setAudioOutputForTests(std::optional<bool> present) { outputOverride() = present; }
} // namespace AudioDevices
