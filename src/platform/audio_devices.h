#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

// Whether the machine has audio devices (the media module's view of the default devices).
namespace AudioDevices {
bool hasAudioInput();
bool hasAudioOutput();
// hasAudioInput() for a caller that must not hold up the UI thread while the media module loads
// (MediaModule::load).
QCoro::Task<bool> hasAudioInputSoon();

// Test control: a fixed answer (none returns to the devices' own answer).
void setAudioInputForTests(std::optional<bool> present);
void setAudioOutputForTests(std::optional<bool> present);
} // namespace AudioDevices
