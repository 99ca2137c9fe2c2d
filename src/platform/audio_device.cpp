#include "platform/audio_device.h"

#include "platform/media_module.h"

AudioDevice &AudioDevice::system()
{
    static AudioDevice *device = MediaModule::backend().createAudioDevice(nullptr); // lives for the whole process
    return *device;
}
