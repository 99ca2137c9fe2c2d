#include "test_registry.h"

#include "ui/app_icons.h"
#include "ui/icons.h"

#include <QHash>
#include <QImage>
#include <QTest>

namespace {
// A square over the middle half of the 24 x 24 grid, and one whose edges fall on half pixels.
const char *squarePath = "M6 6h12v12H6z";
const char *halfPixelSquarePath = "M6.5 6.5h11v11h-11z";
} // namespace

// Icons are one path filled in one colour at a size and device pixel ratio, on a transparent
// ground, antialiased.
class TestPathIcons : public QObject {
    Q_OBJECT
private slots:
    void fillsThePathAtTheAskedSizeAndRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("1.5x") << 1.5;
        QTest::newRow("2x") << 2.0;
    }
    void fillsThePathAtTheAskedSizeAndRatio()
    {
        QFETCH(qreal, ratio);
        const QColor colour(0x21, 0x3A, 0x70);
        const QPixmap pixmap = pathIconPixmap(squarePath, colour, 20, ratio);
        const int physical = qRound(20 * ratio);
        QCOMPARE(pixmap.size(), QSize(physical, physical));
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(20, 20));
        const QImage image = pixmap.toImage();
        QCOMPARE(image.pixelColor(physical / 2, physical / 2), colour);
        // Outside the square: nothing, not even a background.
        for (const QPoint corner : {QPoint(0, 0), QPoint(physical - 1, 0), QPoint(0, physical - 1),
                                    QPoint(physical - 1, physical - 1), QPoint(physical / 2, 1)}) {
            QCOMPARE(image.pixelColor(corner).alpha(), 0);
        }
    }

    void aTranslucentColourStaysTranslucent()
    {
        const QImage image = pathIconPixmap(squarePath, QColor(255, 0, 0, 128), 24, 1.0).toImage();
        const QColor middle = image.pixelColor(12, 12);
        QVERIFY2(qAbs(middle.alpha() - 128) <= 1, qPrintable(QString::number(middle.alpha())));
        QVERIFY2(middle.red() >= 250 && middle.green() <= 4 && middle.blue() <= 4, qPrintable(middle.name()));
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    }

    void edgesAreAntialiased()
    {
        // The left edge runs through the middle of column 6: that column is half covered.
        const QImage image = pathIconPixmap(halfPixelSquarePath, Qt::black, 24, 1.0).toImage();
        const int edge = image.pixelColor(6, 12).alpha();
        QVERIFY2(edge > 64 && edge < 192, qPrintable(QString::number(edge)));
        QCOMPARE(image.pixelColor(7, 12).alpha(), 255);
        QCOMPARE(image.pixelColor(5, 12).alpha(), 0);
    }

    // The same icon asked again is the pixmap already rendered; any other colour, size or ratio is
    // one of its own, drawn as asked.
    void theSameIconIsRenderedOnce()
    {
        const QColor colour(0x21, 0x3A, 0x70);
        const QPixmap first = pathIconPixmap(squarePath, colour, 22, 2.0);
        QCOMPARE(pathIconPixmap(squarePath, colour, 22, 2.0).cacheKey(), first.cacheKey());
        const QPixmap red = pathIconPixmap(squarePath, Qt::red, 22, 2.0);
        const QPixmap smaller = pathIconPixmap(squarePath, colour, 20, 2.0);
        const QPixmap plain = pathIconPixmap(squarePath, colour, 22, 1.0);
        const QPixmap other = pathIconPixmap(halfPixelSquarePath, colour, 22, 2.0);
        for (const QPixmap &different : {red, smaller, plain, other}) {
            QVERIFY(different.cacheKey() != first.cacheKey());
        }
        QCOMPARE(red.toImage().pixelColor(22, 22), QColor(Qt::red));
        QCOMPARE(smaller.size(), QSize(40, 40));
        QCOMPARE(plain.size(), QSize(22, 22));
        QVERIFY(other.toImage() != first.toImage());
    }

    void theIconHoldsBothRatios()
    {
        const QColor colour(0x21, 0x3A, 0x70);
        const QIcon icon = pathIcon(squarePath, colour, 24);
        const QPixmap sharp = icon.pixmap(QSize(24, 24), 2.0);
        QCOMPARE(sharp.size(), QSize(48, 48));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        QCOMPARE(sharp.toImage().pixelColor(24, 24), colour);
        const QPixmap plain = icon.pixmap(QSize(24, 24), 1.0);
        QCOMPARE(plain.size(), QSize(24, 24));
        QCOMPARE(plain.toImage().pixelColor(12, 12), colour);
    }
};

APP_TEST(TestPathIcons);

// The application's icon catalogue: every entry is an outline of its own that renders, and the
// pixmaps kept for painting are the ones a fresh rendering gives.
class TestAppIcons : public QObject {
    Q_OBJECT
private slots:
    void everyEntryRenders_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < appIconCount; ++i) {
            QTest::addRow("icon %d", i) << i;
        }
    }
    void everyEntryRenders()
    {
        QFETCH(int, index);
        const auto icon = static_cast<AppIcon>(index);
        QVERIFY(qstrlen(appIconPath(icon)) > 0);
        const QColor colour(0x21, 0x3A, 0x70);
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = appIcon(icon, colour, 24).pixmap(QSize(24, 24), ratio);
            const int physical = qRound(24 * ratio);
            QCOMPARE(pixmap.size(), QSize(physical, physical));
            // Some of the square is the icon in its colour and some of it is left clear: an
            // outline that does not parse paints nothing, one that lost a command can fill it all.
            const QImage image = pixmap.toImage();
            int painted = 0;
            int clear = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    painted += pixel == colour ? 1 : 0;
                    clear += pixel.alpha() == 0 ? 1 : 0;
                }
            }
            QVERIFY2(painted > 0, qPrintable(QString::number(ratio)));
            QVERIFY2(clear > 0, qPrintable(QString::number(ratio)));
        }
    }

    void theCatalogueHoldsEachOutlineOnceAndEndsAtItsCount()
    {
        QHash<QByteArray, int> seen;
        for (int i = 0; i < appIconCount; ++i) {
            const QByteArray path(appIconPath(static_cast<AppIcon>(i)));
            QVERIFY2(!seen.contains(path), qPrintable(QStringLiteral("%1 and %2").arg(seen.value(path)).arg(i)));
            seen.insert(path, i);
        }
        // An entry added after the last one without moving the count would be left out of every
        // check that walks the catalogue.
        QCOMPARE(appIconPath(static_cast<AppIcon>(appIconCount)), "");
    }

    // The tab bar's three outlines are cut by the boolean operations of their drawing: each hole
    // is wound against its outline, so that the one fill rule of the catalogue leaves it clear.
    void tabBarOutlinesKeepTheirHoles_data()
    {
        QTest::addColumn<AppIcon>("icon");
        QTest::addColumn<QPoint>("clear");
        QTest::addColumn<QPoint>("painted");
        QTest::newRow("the contacts book's person") << AppIcon::ContactsBook << QPoint(12, 9) << QPoint(17, 5);
        QTest::newRow("the contacts book's shoulders") << AppIcon::ContactsBook << QPoint(12, 16) << QPoint(4, 6);
        QTest::newRow("the chat bubble's dots") << AppIcon::ChatBubble << QPoint(16, 10) << QPoint(12, 6);
        QTest::newRow("between the dial pad's keys") << AppIcon::DialpadDots << QPoint(9, 6) << QPoint(6, 3);
    }
    void tabBarOutlinesKeepTheirHoles()
    {
        QFETCH(AppIcon, icon);
        QFETCH(QPoint, clear);
        QFETCH(QPoint, painted);
        const QColor colour(0x21, 0x3A, 0x70);
        const QImage image = appIconPixmap(icon, colour, 24, 1.0).toImage();
        QCOMPARE(image.pixelColor(clear).alpha(), 0);
        QCOMPARE(image.pixelColor(painted), colour);
    }

    void keptPixmapsAreTheOnesAskedFor_data()
    {
        QTest::addColumn<AppIcon>("icon");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("first") << AppIcon::Send << QColor(0x21, 0x3A, 0x70) << 20 << 1.0;
        QTest::newRow("other icon") << AppIcon::Close << QColor(0x21, 0x3A, 0x70) << 20 << 1.0;
        QTest::newRow("other colour") << AppIcon::Send << QColor(Qt::red) << 20 << 1.0;
        QTest::newRow("translucent") << AppIcon::Send << QColor(0x21, 0x3A, 0x70, 128) << 20 << 1.0;
        QTest::newRow("other size") << AppIcon::Send << QColor(0x21, 0x3A, 0x70) << 24 << 1.0;
        QTest::newRow("other ratio") << AppIcon::Send << QColor(0x21, 0x3A, 0x70) << 20 << 1.5;
    }
    void keptPixmapsAreTheOnesAskedFor()
    {
        QFETCH(AppIcon, icon);
        QFETCH(QColor, colour);
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        // Every row asks for the first row's pixmap as well, so a key that left something out
        // would hand one row's pixmap to the other.
        appIconPixmap(AppIcon::Send, QColor(0x21, 0x3A, 0x70), 20, 1.0);
        const QPixmap kept = appIconPixmap(icon, colour, size, ratio);
        QCOMPARE(kept.devicePixelRatio(), ratio);
        QCOMPARE(kept.toImage(), pathIconPixmap(appIconPath(icon), colour, size, ratio).toImage());
        QCOMPARE(appIconPixmap(icon, colour, size, ratio).cacheKey(), kept.cacheKey());
    }
};

APP_TEST(TestAppIcons);

#include "test_icons.moc"
