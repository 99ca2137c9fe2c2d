#pragma once

#include "core/brand/brand.h"

#include <QString>

#include <optional>

// Whether the build is first a softphone (sip) or first a chat client (chat). The value name is
// also the flavour word sent to the hub.
enum class AppVariantId { sip = 0, chat = 1 };

class AppVariant {
public:
    static AppVariantId current();
    static bool isChat() { return current() == AppVariantId::chat; }
    static QString valueName(AppVariantId variant);
    static QString currentName() { return valueName(current()); }
    static AppVariantId resolve(const QString &setting);

    static QString displayName();
    static QString appIconAsset();
    static std::optional<QString> usageGuideUrl();
    static std::optional<QString> guideIndexUrl();

    // Pure forms for tests.
    static QString displayNameFor(BrandId brand, AppVariantId variant);
    static QString appIconAssetFor(BrandId brand, AppVariantId variant);

    // Test control: overrides the variant for the rest of the process (none restores the build's).
    static void setCurrentForTests(std::optional<AppVariantId> variant);
};
