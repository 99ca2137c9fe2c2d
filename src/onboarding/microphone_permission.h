#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

enum class MicrophonePermissionStatus { granted, denied, permanentlyDenied };

// The platform's microphone permission. This desktop has no such permission: the microphone
// counts as allowed when an audio input device exists, asking changes nothing, and there is no
// settings page to open. Tests put their own in place.
class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual QCoro::Task<MicrophonePermissionStatus> status() = 0;
    // Asks for the permission and yields the answer.
    virtual QCoro::Task<MicrophonePermissionStatus> request() = 0;
    // Opens the application's page of the system settings; false when there is none.
    virtual QCoro::Task<bool> openAppSettings() = 0;

    static MicrophonePermission &instance();
    // Test control: the permission to use from now on (none: the platform's own).
    static void setInstanceForTests(std::unique_ptr<MicrophonePermission> permission);
};

class DesktopMicrophonePermission : public MicrophonePermission {
public:
    QCoro::Task<MicrophonePermissionStatus> status() override;
    QCoro::Task<MicrophonePermissionStatus> request() override;
    QCoro::Task<bool> openAppSettings() override;
};
