#pragma once

#include <QString>

#include <optional>

// What the platform tells about the application and the machine.
struct PackageInfo {
    QString version;     // "1.2.3"
    QString buildNumber; // "45"
};

class PlatformInfo {
public:
    // The application's version and build number; throws when they cannot be read.
    static PackageInfo packageInfo();
    // The operating system's name as the program reports it: "linux" here, the system this
    // desktop build runs on. The one word for it everywhere: the start-up line, and every hub
    // request that names the platform ("platform" of the version check and of feedback, the
    // start of feedback's "device_info" and of the OS version texts).
    static QString osName();
    // The operating system's version text, e.g. "Debian GNU/Linux 12 (bookworm) 6.1.0", read from
    // the system once per process.
    static QString osVersion();
    // The platform word of the SIP User-Agent text: "Linux" here.
    static QString platformWord();
    static qint64 pid();

    // Test control: none makes packageInfo() throw; an empty optional argument restores the
    // built-in values.
    static void setPackageInfoForTests(std::optional<PackageInfo> info, bool unreadable = false);
    static void resetForTests();
};
