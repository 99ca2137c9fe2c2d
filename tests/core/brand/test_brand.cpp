/*
 * Checks how names, icons, guide links, wording and the hub address follow from the brand and the
 * app variant. Both are process-wide: a test overrides them with setCurrentForTests, reads the
 * results through static functions, and cleanup() removes the overrides again. The functions that
 * turn a setting into a value, such as Brand::resolve and Brand::hubBaseUrlFor, take the text as
 * an argument and are tested without an override.
 */
#include "test_registry.h"

#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/brand/brand_terms.h"

#include <QTest>

class TestBrand : public QObject {
    Q_OBJECT
private slots:
    // Runs after each slot and each data row, also after a failed one. Without it, a brand set by
    // one test would still hold in the next.
    void cleanup()
    {
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void resolveBrand_data()
    {
        QTest::addColumn<QString>("setting");
        // The enum value as int: 0 is fernio, 1 is corvadial.
        QTest::addColumn<int>("brand");
        QTest::addColumn<QString>("label");
        QTest::newRow("fernio") << "fernio" << 0 << "brand=fernio";
        QTest::newRow("corvadial") << "corvadial" << 1 << "brand=corvadial";
        // An unknown setting falls back to fernio, and the label quotes the raw text, so a typo
        // can be seen in the startup log.
        QTest::newRow("typo") << "fernoi" << 0 << "brand=fernio (APP_BRAND=\"fernoi\" は不明のため fernio にした)";
        // An empty setting counts as unknown, not as a silent default: the label mentions it too.
        QTest::newRow("empty") << "" << 0 << "brand=fernio (APP_BRAND=\"\" は不明のため fernio にした)";
    }
    void resolveBrand()
    {
        QFETCH(QString, setting);
        QFETCH(int, brand);
        QFETCH(QString, label);
        const auto r = Brand::resolve(setting);
        QCOMPARE(static_cast<int>(r.brand), brand);
        QCOMPARE(Brand::startupLogLabelFor(r), label);
    }

    void namesAndIcons_data()
    {
        QTest::addColumn<int>("brand");
        // 0 is the sip variant, 1 the chat variant.
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("guides");
        QTest::newRow("fernio sip") << 0 << 0 << "Fernio SIP"
                                    << "assets/icon/app_icon_sip.png" << true;
        QTest::newRow("fernio chat") << 0 << 1 << "Fernio Chat"
                                     << "assets/icon/app_icon_chat.png" << true;
        // For this brand both variants share one name and one icon, and neither has a guide.
        QTest::newRow("corvadial sip") << 1 << 0 << "こるばでぃ"
                                       << "assets/icon/app_icon_corvadial.png" << false;
        QTest::newRow("corvadial chat") << 1 << 1 << "こるばでぃ"
                                        << "assets/icon/app_icon_corvadial.png" << false;
    }
    void namesAndIcons()
    {
        QFETCH(int, brand);
        QFETCH(int, variant);
        QFETCH(QString, displayName);
        QFETCH(QString, icon);
        QFETCH(bool, guides);
        // Set both overrides before reading anything: the expected name and icon depend on the
        // pair.
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        QCOMPARE(AppVariant::displayName(), displayName);
        QCOMPARE(AppVariant::appIconAsset(), icon);
        QCOMPARE(AppVariant::usageGuideUrl().has_value(), guides);
        QCOMPARE(Brand::guideUrl("/guide/sip-sync#personal").has_value(), guides);
        // Comparing the path as text would not notice an icon missing from the resources; ":/"
        // looks it up among the compiled-in ones.
        QVERIFY(QFile::exists(QStringLiteral(":/") + icon));
        // Without a guide the optional is empty and must not be dereferenced.
        if (guides) {
            QCOMPARE(*AppVariant::usageGuideUrl(),
                     Brand::webBaseUrl() + (variant == 1 ? "/guide/chat-usage" : "/guide/usage"));
        }
    }

    void hubBaseUrlIsTheSameForBothBrands()
    {
        Brand::setCurrentForTests(BrandId::fernio);
        const auto a = Brand::hubBaseUrl();
        Brand::setCurrentForTests(BrandId::corvadial);
        QCOMPARE(Brand::hubBaseUrl(), a);
        QVERIFY(a.startsWith("https://") || a.startsWith("http://127.0.0.1:") || a.startsWith("http://localhost:"));
    }

    void hubHostSetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("base");
        QTest::newRow("empty") << ""
                               << "https://" + Brand::defaultHost();
        QTest::newRow("host") << "hub.example.jp"
                              << "https://hub.example.jp";
        QTest::newRow("dev loopback") << "http://127.0.0.1:8080"
                                      << "http://127.0.0.1:8080";
        // The trailing slash goes, so a path that begins with "/" can be appended without doubling
        // it.
        QTest::newRow("dev localhost") << "http://localhost:9000/"
                                       << "http://localhost:9000";
        // Only the loopback rows keep plain http; for this other host it is raised to https.
        QTest::newRow("plain http elsewhere") << "http://hub.example.jp"
                                              << "https://hub.example.jp";
    }
    void hubHostSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, base);
        QCOMPARE(Brand::hubBaseUrlFor(setting), base);
    }

    void variantAndTerms()
    {
        // An unknown variant falls back to sip.
        QCOMPARE(AppVariant::resolve("xyz"), AppVariantId::sip);
        QCOMPARE(AppVariant::resolve("chat"), AppVariantId::chat);
        Brand::setCurrentForTests(BrandId::corvadial);
        QCOMPARE(BrandTerms::loginRequired(), QStringLiteral("こるばでぃ ユーザーログインが必要"));
        // Replaces the override set above within the same test, so the wording must be worked out
        // at each call and not kept from the first.
        Brand::setCurrentForTests(BrandId::fernio);
        QCOMPARE(BrandTerms::loginRequiredSentence(), QStringLiteral("Fernio ユーザーログインが必要です。"));
    }
};

APP_TEST(TestBrand);

#include "test_brand.moc"
