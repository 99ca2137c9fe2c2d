/*
 * Checks how a picture becomes a one-page fax PDF: the size it is read at, the size it is drawn
 * at, its place on the page, and the failure on bytes that are no picture. The pictures are built
 * in memory, and the finished PDFs are judged from outside by pdfimages, pdfinfo and pdftoppm,
 * which have to be installed for those tests to pass. Every PDF goes to the same path in a
 * temporary directory, so one has to be examined before the next is written.
 */
#include "test_env.h"
#include "test_registry.h"

#include "fax/fax_pdf.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A JPEG with an EXIF block that records orientation 6 (turn 90 degrees clockwise to stand up).
QByteArray jpegWithOrientation6(int w, int h)
{
    QByteArray jpeg = encode(filled(w, h, QColor(200, 30, 30)), "JPEG");
    // Each piece is given its size because the zero bytes inside would otherwise end it early.
    const QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2)
                            + QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + QByteArray("\0\0\0\0", 4);
    QByteArray segment("\xff\xe1", 2);
    // The length field of a JPEG segment counts its own two bytes but not the marker. Here that is
    // 6 + 8 + 2 + 12 + 4 = 32 bytes of data, so 34, stored high byte first as 0 and 34.
    const int length = static_cast<int>(exif.size()) + 2;
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xff));
    segment.append(exif);
    // Offset 2 lies just behind the start-of-image marker, ahead of the segments the encoder
    // wrote.
    jpeg.insert(2, segment);
    return jpeg;
}

// The program's output; none when it fails.
std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started also ends up here, since waitForFinished() returns false
    // for it. One still running after 20 seconds is killed when the QProcess is destroyed.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

class TestFaxPdf : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Truncating keeps the tail of a longer earlier PDF out of the file. The QFile closes on
    // return, so the data is written out before another program opens the path.
    QString writePdf(const QByteArray &pdf)
    {
        QString path = dir.path() + QStringLiteral("/page.pdf");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(pdf);
        return path;
    }

private slots:
    // The picture is scaled down to fit 1728 x 1662 and is not enlarged. For 4000x3000 the width
    // decides: 3000 * 1728 / 4000 = 1296.
    void sizes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("upright");
        QTest::addColumn<QSize>("drawn");
        QTest::addColumn<bool>("warns");
        QTest::newRow("4000x3000") << encode(filled(4000, 3000, Qt::white), "PNG") << QSize(4000, 3000)
                                   << QSize(1728, 1296) << false;
        // 3000 * 1662 / 4000 = 1246.5 rounds up; the height follows from the rounded width.
        QTest::newRow("3000x4000") << encode(filled(3000, 4000, Qt::white), "PNG") << QSize(3000, 4000)
                                   << QSize(1247, 1663) << false;
        // Stored lying down, but the recorded turn swaps the sides, so from there on it must
        // behave like the 3000x4000 row.
        QTest::newRow("4000x3000 turned")
            << jpegWithOrientation6(4000, 3000) << QSize(3000, 4000) << QSize(1247, 1663) << false;
        // Here the height decides: 1000 * 1662 / 2000 = 831. The width is under 1728, and still
        // there is no warning.
        QTest::newRow("1000x2000") << encode(filled(1000, 2000, Qt::white), "PNG") << QSize(1000, 2000)
                                   << QSize(831, 1662) << false;
        QTest::newRow("page size") << encode(filled(1728, 1662, Qt::white), "PNG") << QSize(1728, 1662)
                                   << QSize(1728, 1662) << false;
        // One pixel short on both sides: drawn at its own size, with the warning.
        QTest::newRow("just below") << encode(filled(1727, 1661, Qt::white), "PNG") << QSize(1727, 1661)
                                    << QSize(1727, 1661) << true;
    }
    void sizes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, upright);
        QFETCH(QSize, drawn);
        QFETCH(bool, warns);
        QCOMPARE(*FaxPdf::imageSize(bytes), upright);
        QCOMPARE(FaxPdf::faxPixelSize(upright), drawn);
        QCOMPARE(FaxPdf::isBelowFaxResolution(upright), warns);
        // The functions above give the planned size; this reads the size really stored in the PDF.
        // If pdfimages fails, the listing is empty and the row count check reports it.
        const QString listing =
            run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), writePdf(FaxPdf::imageBytesToPdf(bytes))})
                .value_or(QString());
        const QStringList rows = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3); // two heading lines and the one image
        // The columns of the listing begin with page, number, type, width, height and colour.
        const QStringList columns = rows.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(columns.at(3).toInt(), drawn.width());
        QCOMPARE(columns.at(4).toInt(), drawn.height());
        // The turned row starts from a red JPEG, so this also shows that colour is removed.
        QCOMPARE(columns.at(5), QStringLiteral("gray"));
    }

    // A picture lying on its side still gets an upright page: A4 is 595.28 x 841.89 points,
    // checked to within one point.
    void onePageOfA4()
    {
        const QByteArray pdf = FaxPdf::imageBytesToPdf(encode(filled(800, 600, QColor(10, 120, 200)), "JPEG"));
        const QString info = run(QStringLiteral("pdfinfo"), {writePdf(pdf)}).value_or(QString());
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
        const auto match = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
        QVERIFY(match.hasMatch());
        QVERIFY(qAbs(match.captured(1).toDouble() - 595.28) <= 1.0);
        QVERIFY(qAbs(match.captured(2).toDouble() - 841.89) <= 1.0);
    }

    // The page rendered small: the dark image touches both sides (wide) or top and bottom (tall),
    // centred on the other axis.
    void fittedAndCentred_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide") << QSize(4000, 3000) << true;
        QTest::newRow("tall") << QSize(600, 2000) << false;
    }
    void fittedAndCentred()
    {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        const QString pdf =
            writePdf(FaxPdf::imageBytesToPdf(encode(filled(size.width(), size.height(), Qt::black), "PNG")));
        const QString base = dir.path() + QStringLiteral("/render");
        // At 36 dots per inch A4 is about 298 x 421 pixels, few enough to scan one by one. With
        // -singlefile the output name is the base plus ".png", without a page number.
        QVERIFY(run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("36"), QStringLiteral("-gray"),
                                                 QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, base})
                    .has_value());
        const QImage page(base + QStringLiteral(".png"));
        QVERIFY(!page.isNull());
        // Started the wrong way round so that the first dark pixel sets all four. A page without
        // any keeps these values and fails the edge checks.
        int left = page.width(), right = -1, top = page.height(), bottom = -1;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                if (qGray(page.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (wide) {
            QCOMPARE(left, 0);
            QCOMPARE(right, page.width() - 1);
            QVERIFY(qAbs(top - (page.height() - 1 - bottom)) <= 1);
            // A picture stretched over the whole page would have equal margins of zero and pass as
            // centred; this rules it out.
            QVERIFY(top > 10);
        } else {
            QCOMPARE(top, 0);
            QCOMPARE(bottom, page.height() - 1);
            QVERIFY(qAbs(left - (page.width() - 1 - right)) <= 1);
            QVERIFY(left > 10);
        }
    }

    // Asking for the size reports failure by an empty result, making the PDF by an exception with
    // a sentence for the user.
    void undecodable()
    {
        QVERIFY(!FaxPdf::imageSize("not an image").has_value());
        QVERIFY(!FaxPdf::imageSize({}).has_value());
        try {
            FaxPdf::imageBytesToPdf("not an image");
            QFAIL("undecodable bytes must fail");
        } catch (const FaxImageFormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("画像を読み込めませんでした"));
        }
    }
};

APP_TEST(TestFaxPdf);

#include "test_fax_pdf.moc"
