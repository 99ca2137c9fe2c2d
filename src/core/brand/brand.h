#pragma once

#include <QString>

#include <optional>

// The brand the application is built under. Everything that depends on it asks only whether it
// is fernio or whether its index is above 0, so a further brand behaves like corvadial.
enum class BrandId { fernio = 0, corvadial = 1 };

class Brand {
public:
    static BrandId current();
    static bool isFernio() { return current() == BrandId::fernio; }
    static int index() { return static_cast<int>(current()); }
    static QString valueName(BrandId brand);
    // "brand=" and the brand's name; on fall-back also the raw setting and that fernio was used.
    static QString startupLogLabel();

    static QString hubHost();
    // The hub's base URL: "https://" + hubHost, or the development origin the build names. Start-up
    // makes the hub client with it (AppServices); a test makes its own over the fake hub's.
    static QString hubBaseUrl();
    static QString webHost();
    static QString webBaseUrl();
    static QString webSignUpUrl();
    // webBaseUrl + path under fernio; none under any other brand.
    static std::optional<QString> guideUrl(const QString &path);

    // Pure resolvers behind the build-time values, for tests.
    struct Resolved {
        BrandId brand;
        bool fellBack;
        QString raw;
    };
    static Resolved resolve(const QString &setting);
    static QString startupLogLabelFor(const Resolved &resolved);
    static std::optional<QString> guideUrlFor(BrandId brand, const QString &path);
    // The hub base URL for a hub-host setting: empty -> the default host; a host name ->
    // "https://" + host; an "http://127.0.0.1:PORT" or "http://localhost:PORT" origin as given
    // (development builds only); any other "http://" is refused in favour of https.
    static QString hubBaseUrlFor(const QString &hubHostSetting);

    static QString defaultHost();

    // Registers the application's resources (icons, sounds); call once before using them.
    static void initResources();

    // Test control: overrides the brand for the rest of the process (none restores the build's).
    static void setCurrentForTests(std::optional<BrandId> brand);
};
