/*
 * Checks the way from picture bytes to the round avatar. A one-colour image is made in a given
 * pixel format, encoded as PNG in memory, decoded at a small size and cut to a circle, whose
 * pixels are then compared with the colour. Bytes that are no picture and the choice of URLs that
 * may be fetched are tested apart from that.
 */
#include "test_env.h"
#include "test_registry.h"

#include "ui/widgets/avatar_picture.h"

#include <QBuffer>
#include <QTest>

namespace {
// PNG is lossless, so the colour put in can be expected back.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage filled(QImage::Format format, const QColor &color, QSize size = QSize(90, 60))
{
    QImage image(size, format);
    if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
        // These formats store palette indexes, not colours. The table needs its entries first, and
        // fill(1) then sets every pixel to index 1, the wanted colour.
        image.setColorCount(2);
        image.setColor(0, qRgb(255, 255, 255));
        image.setColor(1, color.rgb());
        image.fill(1);
    } else {
        image.fill(color);
    }
    return image;
}
} // namespace

// One road for every picture: whatever the file's pixel format, the circle shows the picture's
// own colour inside and nothing outside (a 1-bit or RGB picture once came out as a pattern).
class TestAvatarPicture : public QObject {
    Q_OBJECT
private slots:
    void everyFormatFillsTheCircle_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QColor>("color");
        QTest::newRow("1-bit") << int(QImage::Format_Mono) << QColor(Qt::black);
        QTest::newRow("indexed") << int(QImage::Format_Indexed8) << QColor(Qt::blue);
        QTest::newRow("RGB") << int(QImage::Format_RGB888) << QColor(Qt::red);
        QTest::newRow("RGB32") << int(QImage::Format_RGB32) << QColor(Qt::green);
        QTest::newRow("ARGB") << int(QImage::Format_ARGB32) << QColor(Qt::magenta);
        QTest::newRow("grey 16") << int(QImage::Format_Grayscale16) << QColor(128, 128, 128);
    }
    void everyFormatFillsTheCircle()
    {
        QFETCH(int, format);
        QFETCH(QColor, color);
        const QImage decoded = decodeAvatarPicture(png(filled(QImage::Format(format), color)), 48);
        QVERIFY(!decoded.isNull());
        QCOMPARE(decoded.format(), QImage::Format_ARGB32_Premultiplied);
        // Decoded small: the covering square's worth only.
        QCOMPARE(decoded.height(), 48);
        // At ratio 2 the 24 wide circle takes 48 pixels, just what was decoded.
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage shown = circularPicture(decoded, 24, ratio).toImage();
            QCOMPARE(shown.size(), QSize(24, 24) * ratio);
            const int mid = shown.width() / 2;
            // Mixed odd and even offsets make it harder for a regular pattern of wrong pixels to
            // slip through. At ratio 1 the points are (12, 12), (8, 15) and (17, 10).
            for (const QPoint at : {QPoint(mid, mid), QPoint(mid - 4, mid + 3), QPoint(mid + 5, mid - 2)}) {
                const QColor seen = shown.pixelColor(at);
                // Leaves room for rounding: a grey of 128 may read 125 to 131. The alpha gets no
                // such slack.
                QVERIFY2(qAbs(seen.red() - color.red()) <= 3 && qAbs(seen.green() - color.green()) <= 3
                             && qAbs(seen.blue() - color.blue()) <= 3 && seen.alpha() == 255,
                         qPrintable(seen.name(QColor::HexArgb)));
            }
            QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);
        }
    }

    void notAPictureIsNull()
    {
        QVERIFY(decodeAvatarPicture("<html>no</html>", 24).isNull());
        // A local file and a URL without a scheme are refused; the https one is accepted.
        QVERIFY(!isFetchablePictureUrl(QUrl("file:///etc/passwd")));
        QVERIFY(!isFetchablePictureUrl(QUrl("/relative")));
        QVERIFY(isFetchablePictureUrl(QUrl("https://hub.example/a.png")));
    }
};

APP_TEST(TestAvatarPicture);

#include "test_avatar_picture.moc"
