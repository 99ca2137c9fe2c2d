/*
 * Settles whether the program runs as sip or chat, and picks its name, icon and guide links from
 * that. The build's setting is resolved once, while a test override is looked at on each call and
 * wins. The name and icon come from the pure functions, fed with the current brand and variant.
 */
#include "core/brand/app_variant.h"

#include "base/enum_names.h"
#include "build_settings/build_settings.h"

namespace {
const EnumNames<AppVariantId> variantNames("AppVariantId", {{AppVariantId::sip, "sip"}, {AppVariantId::chat, "chat"}});

std::optional<AppVariantId> &variantOverride()
{
    static std::optional<AppVariantId> o;
    return o;
}
} // namespace

// Any setting the table does not know falls back to sip.
AppVariantId AppVariant::resolve(const QString &setting) { return variantNames.fromName(setting, AppVariantId::sip); }

AppVariantId AppVariant::current()
{
    // Resolved on the first call and then kept, so clearing the override brings this value back.
    static const AppVariantId built = resolve(QString::fromUtf8(BuildSettings::variant()));
    return variantOverride().value_or(built);
}

QString AppVariant::valueName(AppVariantId variant) { return variantNames.nameOf(variant); }

QString AppVariant::displayNameFor(BrandId brand, AppVariantId variant)
{
    // The brand is asked first: with corvadial (1) sip and chat share one name, and the variant
    // counts only for fernio (0).
    if (static_cast<int>(brand) > 0) {
        return QStringLiteral("こるばでぃ");
    }
    return variant == AppVariantId::chat ? QStringLiteral("Fernio Chat") : QStringLiteral("Fernio SIP");
}

QString AppVariant::appIconAssetFor(BrandId brand, AppVariantId variant)
{
    // The same order as in displayNameFor, so name and icon change together.
    if (static_cast<int>(brand) > 0) {
        return QStringLiteral("assets/icon/app_icon_corvadial.png");
    }
    return variant == AppVariantId::chat ? QStringLiteral("assets/icon/app_icon_chat.png")
                                         : QStringLiteral("assets/icon/app_icon_sip.png");
}

QString AppVariant::displayName() { return displayNameFor(Brand::current(), current()); }

QString AppVariant::appIconAsset() { return appIconAssetFor(Brand::current(), current()); }

std::optional<QString> AppVariant::usageGuideUrl()
{
    return Brand::guideUrl(isChat() ? QStringLiteral("/guide/chat-usage") : QStringLiteral("/guide/usage"));
}

std::optional<QString> AppVariant::guideIndexUrl() { return Brand::guideUrl(QStringLiteral("/guide")); }

void AppVariant::setCurrentForTests(std::optional<AppVariantId> variant) { variantOverride() = variant; }
