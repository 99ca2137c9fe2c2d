#include "onboarding/microphone_permission.h"

#include "core/log/debug_logger.h"
#include "platform/audio_devices.h"

namespace {
std::unique_ptr<MicrophonePermission> &slot()
{
    static std::unique_ptr<MicrophonePermission> p;
    return p;
}
} // namespace

MicrophonePermission &MicrophonePermission::instance()
{
    if (!slot()) {
        slot() = std::make_unique<DesktopMicrophonePermission>();
    }
    return *slot();
}

void MicrophonePermission::setInstanceForTests(std::unique_ptr<MicrophonePermission> permission)
{
    slot() = std::move(permission);
}

QCoro::Task<MicrophonePermissionStatus> DesktopMicrophonePermission::status()
{
    // Asked while the phone screen is being built: the answer waits for the media module, the first
    // frame does not.
    const bool present = co_await AudioDevices::hasAudioInputSoon();
    co_return present ? MicrophonePermissionStatus::granted : MicrophonePermissionStatus::denied;
}

QCoro::Task<MicrophonePermissionStatus> DesktopMicrophonePermission::request()
{
    // Nothing to ask on this platform: the answer is whether a microphone is there now.
    co_return co_await status();
}

QCoro::Task<bool> DesktopMicrophonePermission::openAppSettings()
{
    DebugLogger::instance().log(QStringLiteral(
        "MicrophonePermission.openAppSettings: このプラットフォームにはマイク許可の設定画面がない（何もしない）"));
    co_return false;
}
