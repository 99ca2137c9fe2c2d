#include "platform/audio_devices.h"

#include <QAudioDevice>
#include <QMediaDevices>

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
        return *inputOverride();
    }
    return !QMediaDevices::audioInputs().isEmpty();
}

bool hasAudioOutput()
{
    if (outputOverride()) {
        return *outputOverride();
    }
    return !QMediaDevices::audioOutputs().isEmpty();
}

void setAudioInputForTests(std::optional<bool> present) { inputOverride() = present; }
void setAudioOutputForTests(std::optional<bool> present) { outputOverride() = present; }
} // namespace AudioDevices
