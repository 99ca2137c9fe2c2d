/*
 * Checks how the custom colours blend into another theme extension. Between two sets of colours
 * each channel is interpolated; towards anything else the starting colours are kept.
 */
#include "test_registry.h"

#include "core/theme/app_theme.h"

#include <QTest>

namespace {
// Some other theme extension; lerp towards it keeps the colours.
class OtherExtension final : public ThemeExtension {
public:
    std::unique_ptr<ThemeExtension> lerpExtension(const ThemeExtension *, double) const override
    {
        return std::make_unique<OtherExtension>();
    }
};
} // namespace

class TestCustomColors : public QObject {
    Q_OBJECT
private slots:
    void lerpHalfwayInterpolatesEveryColour()
    {
        const CustomColors from;
        const CustomColors to(QColor::fromRgba(0xFF1D2330), QColor::fromRgba(0x81010101), QColor::fromRgba(0xFF41BA90));
        const CustomColors half = from.lerp(&to, 0.5);
        QCOMPARE(half.ownBubble().rgba(), 0xFF7D8390u);
        // Alpha is interpolated like the other channels: halfway between 0xFF and 0x81 is 0xC0, as
        // (255 + 129) / 2 = 192.
        QCOMPARE(half.otherBubble().rgba(), 0xC0808080u);
        QCOMPARE(half.accent().rgba(), 0xFF317A80u);
        QCOMPARE(from.lerp(&to, 0.0), from);
        QCOMPARE(from.lerp(&to, 1.0), to);
    }

    void lerpTowardsAnotherKindKeepsThisOne()
    {
        const CustomColors colors(QColor::fromRgba(0xFF102030), Qt::white, QColor::fromRgba(0xFF213A70));
        const OtherExtension other;
        QCOMPARE(colors.lerp(&other, 0.5), colors);
        // A null target is accepted and treated like a foreign one.
        QCOMPARE(colors.lerp(nullptr, 0.5), colors);
        auto viaBase = colors.lerpExtension(&other, 0.5);
        // The virtual call returns the base type, so the cast shows that the result is still a
        // CustomColors and not the other kind.
        auto *asColors = dynamic_cast<CustomColors *>(viaBase.get());
        QVERIFY(asColors);
        QCOMPARE(*asColors, colors);
    }
};

APP_TEST(TestCustomColors);
#include "test_custom_colors.moc"
