#include "test_env.h"
#include "test_registry.h"

#include "ui/icons.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

// Icons render through Qt's SVG image format plugin. A system without it still gets icons of
// the right size, empty, so no layout shifts and nothing fails.
class TestIconsWithoutSvgPlugin : public QObject {
    Q_OBJECT
    QTemporaryDir m_noPlugins;
    QStringList m_libraryPaths;

private slots:
    void initTestCase()
    {
        m_libraryPaths = QCoreApplication::libraryPaths();
        if (TestEnv::otherFilesRanBefore()) {
            QSKIP("needs a process in which no image was read yet");
        }
        QVERIFY(m_noPlugins.isValid());
        // Only a process in which no image was read yet looks for the image format plugins here.
        QCoreApplication::setLibraryPaths({m_noPlugins.path()});
        QVERIFY2(!QImageReader::supportedImageFormats().contains("svg"),
                 "the image format plugins were looked up before this test");
    }
    void cleanupTestCase() { QCoreApplication::setLibraryPaths(m_libraryPaths); }

    void anIconIsEmptyButOfTheRightSize()
    {
        const QPixmap pixmap = pathIconPixmap("M6 6h12v12H6z", Qt::black, 20, 2.0);
        QCOMPARE(pixmap.size(), QSize(40, 40));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QImage image = pixmap.toImage();
        QVERIFY(image.hasAlphaChannel());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
            }
        }
        const QIcon icon = pathIcon("M6 6h12v12H6z", Qt::black, 20);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20));
    }
};

APP_TEST(TestIconsWithoutSvgPlugin);

#include "test_icons_without_svg_plugin.moc"
