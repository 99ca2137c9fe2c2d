#pragma once

#include <optional>

// Whether the machine has audio devices (Qt Multimedia's view of the default devices).
namespace AudioDevices {
bool hasAudioInput();
bool hasAudioOutput();

// Test control: a fixed answer (none returns to the devices' own answer).
void setAudioInputForTests(std::optional<bool> present);
void setAudioOutputForTests(std::optional<bool> present);
} // namespace AudioDevices
