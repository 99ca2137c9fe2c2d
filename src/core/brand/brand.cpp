/*
 * Resolves the build's brand and hub settings and derives host names, URLs and the start-up log
 * label from them. The brand and the hub URL are each resolved on first use and kept for the
 * process. A test override replaces the brand in current() and the log label, but leaves the hub
 * URL as it is. The functions that take a setting or brand as an argument do the work and read no
 * shared state.
 */
#include "core/brand/brand.h"

#include "base/enum_names.h"

#include "build_settings/build_settings.h"

#include <QUrl>

namespace {
std::optional<BrandId> &brandOverride()
{
    static std::optional<BrandId> o;
    return o;
}
// Keeps the whole result and not just the brand, because the log label also needs the raw setting
// and the fall-back mark.
const Brand::Resolved &built()
{
    static const Brand::Resolved r = Brand::resolve(QString::fromUtf8(BuildSettings::brand()));
    return r;
}
} // namespace

Brand::Resolved Brand::resolve(const QString &setting)
{
    // The comparison is exact: other capitals or a surrounding space lead to the fall-back at the
    // end.
    if (setting == QLatin1String("fernio")) {
        return {BrandId::fernio, false, setting};
    }
    if (setting == QLatin1String("corvadial")) {
        return {BrandId::corvadial, false, setting};
    }
    return {BrandId::fernio, true, setting};
}

BrandId Brand::current() { return brandOverride().value_or(built().brand); }

QString Brand::valueName(BrandId brand)
{
    static const EnumNames<BrandId> names("BrandId", {{BrandId::fernio, "fernio"}, {BrandId::corvadial, "corvadial"}});
    return names.nameOf(brand);
}

QString Brand::startupLogLabelFor(const Resolved &r)
{
    QString label = QStringLiteral("brand=") + valueName(r.brand);
    if (r.fellBack) {
        label += QStringLiteral(" (APP_BRAND=\"") + r.raw + QStringLiteral("\" は不明のため fernio にした)");
    }
    return label;
}

QString Brand::startupLogLabel()
{
    // An override is never a fall-back, so the label is just "brand=" and the name, whatever the
    // build's setting was.
    if (brandOverride()) {
        return startupLogLabelFor({*brandOverride(), false, valueName(*brandOverride())});
    }
    return startupLogLabelFor(built());
}

QString Brand::defaultHost() { return QStringLiteral("fernio.app"); }

QString Brand::hubBaseUrlFor(const QString &setting)
{
    const QString s = setting.trimmed();
    if (s.isEmpty()) {
        return QStringLiteral("https://") + defaultHost();
    }
    if (s.startsWith(QLatin1String("http://"))) {
        const QUrl url(s);
        // Plain http is kept only for these two hosts with an explicit port and no path beyond
        // "/". Port 8080 on localhost stays http, but localhost without a port gives port() -1 and
        // goes on to https.
        const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
        if (loopback && url.port() > 0 && (url.path().isEmpty() || url.path() == QLatin1String("/"))) {
            return QStringLiteral("http://") + url.host() + QLatin1Char(':') + QString::number(url.port());
        }
        // Only the host survives the change to https; port and path are dropped.
        return QStringLiteral("https://") + url.host();
    }
    if (s.startsWith(QLatin1String("https://"))) {
        QString rest = s.mid(8);
        while (rest.endsWith(QLatin1Char('/'))) {
            rest.chop(1);
        }
        return QStringLiteral("https://") + rest;
    }
    return QStringLiteral("https://") + s;
}

QString Brand::hubHost()
{
    // Parsed from the base URL, so the scheme and any port are left out.
    const QString base = hubBaseUrl();
    return QUrl(base).host();
}

QString Brand::hubBaseUrl()
{
    static const QString url = hubBaseUrlFor(QString::fromUtf8(BuildSettings::hubHost()));
    return url;
}

QString Brand::webHost() { return defaultHost(); }

QString Brand::webBaseUrl() { return QStringLiteral("https://") + webHost(); }

QString Brand::webSignUpUrl() { return webBaseUrl() + QStringLiteral("/register"); }

std::optional<QString> Brand::guideUrlFor(BrandId brand, const QString &path)
{
    // Tests for fernio itself, so a brand added later has no guide until it is named here.
    if (brand != BrandId::fernio) {
        return std::nullopt;
    }
    return QStringLiteral("https://") + defaultHost() + path;
}

std::optional<QString> Brand::guideUrl(const QString &path) { return guideUrlFor(current(), path); }

void Brand::setCurrentForTests(std::optional<BrandId> brand) { brandOverride() = brand; }
