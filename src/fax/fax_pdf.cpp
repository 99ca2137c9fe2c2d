/*
 * Turns the bytes of a picture into a one-page A4 PDF in gray, and answers questions about a
 * picture's size beforehand. imageBytesToPdf() decodes the bytes upright, converts them to gray,
 * shrinks them to the size from faxPixelSize() and lets onePagePdf() write the file. imageSize()
 * reads through the same reader setup, so the size it reports is upright as well. No state is
 * shared between calls.
 */
#include "fax/fax_pdf.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <cmath>

namespace {
// A4 portrait in points.
constexpr double pageWidthPt = 595.28;
constexpr double pageHeightPt = 841.89;

// Always writes a decimal point, whatever the locale, as PDF syntax requires.
QByteArray number(double value) { return QByteArray::number(value, 'f', 2); }

// One A4 page holding the gray image, fitted and centred. Written by hand because Qt's own PDF
// writer stores every picture in RGB, and a fax page must stay one gray channel.
QByteArray onePagePdf(const QImage &gray)
{
    QByteArray pixels;
    pixels.reserve(qsizetype(gray.width()) * gray.height());
    for (int y = 0; y < gray.height(); ++y) {
        // Copied row by row because QImage pads each row to a multiple of 4 bytes: a row 1001
        // pixels wide takes 1004. The padding would skew the picture in the PDF.
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    }
    // qCompress writes a 4-byte length before the zlib stream that FlateDecode reads.
    const QByteArray compressed = qCompress(pixels, 6).mid(4);

    // The smaller ratio makes both sides fit. A 1000 by 1000 image gets 0.59528 and is drawn
    // 595.28 points square, with no margin at the sides and about 123.3 points above and below.
    const double scale = std::min(pageWidthPt / gray.width(), pageHeightPt / gray.height());
    const double drawnWidth = gray.width() * scale;
    const double drawnHeight = gray.height() * scale;
    // PDF draws an image into a 1 by 1 unit square; the matrix stretches that square to the drawn
    // size and moves it to the centred position.
    const QByteArray content = "q " + number(drawnWidth) + " 0 0 " + number(drawnHeight) + " "
                               + number((pageWidthPt - drawnWidth) / 2) + " " + number((pageHeightPt - drawnHeight) / 2)
                               + " cm /Im0 Do Q\n";

    // The four high bytes in the comment line mark the file as binary for programs that would
    // otherwise treat it as text.
    QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        // The offset is taken before the object is appended, as the xref table needs its first
        // byte. The list's new length is also the object's number, so the order of the calls below
        // must match the fixed references 2 0 R to 5 0 R.
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(pageWidthPt) + " " + number(pageHeightPt)
           + "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
    object("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(gray.width()) + " /Height "
           + QByteArray::number(gray.height())
           + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length "
           + QByteArray::number(compressed.size()) + " >>\nstream\n" + compressed + "\nendstream");
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        // Each xref entry must be exactly 20 bytes, hence the padding to ten digits and the space
        // before the newline. The first object follows the 15-byte header, so its entry starts
        // 0000000015.
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// The reader only borrows the buffer, so the buffer must outlive it; callers declare the buffer
// first.
QImageReader *readerFor(QBuffer &buffer, QImageReader &reader)
{
    reader.setDevice(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return &reader;
}
} // namespace

// Only shrinks: a picture that already fits the page, or has an empty side, comes back unchanged.
QSize FaxPdf::faxPixelSize(QSize upright)
{
    const int w = upright.width();
    const int h = upright.height();
    if (w <= 0 || h <= 0 || (w <= pageWidthPx && h <= pageHeightPx)) {
        return upright;
    }
    const double scale = std::min(static_cast<double>(pageWidthPx) / w, static_cast<double>(pageHeightPx) / h);
    // Rounded halves away from zero; the height follows from the rounded width.
    const long newWidth = std::lround(w * scale);
    const long newHeight = std::lround(static_cast<double>(newWidth) * h / w);
    // On extreme proportions a side can round to 0, so each is held to at least 1.
    return QSize(static_cast<int>(std::max(1L, newWidth)), static_cast<int>(std::max(1L, newHeight)));
}

bool FaxPdf::isBelowFaxResolution(QSize upright)
{
    if (upright.width() <= 0 || upright.height() <= 0) {
        return false;
    }
    const double scale = std::min(static_cast<double>(pageWidthPx) / upright.width(),
                                  static_cast<double>(pageHeightPx) / upright.height());
    // True only when both sides are smaller than the page; reaching it on one side is enough for
    // false.
    return scale > 1.0;
}

std::optional<QSize> FaxPdf::imageSize(const QByteArray &bytes)
{
    try {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        readerFor(buffer, reader);
        // The size from the header spares decoding the pixels. It is the size as stored, since the
        // automatic transform applies to read() alone.
        QSize size = reader.size();
        if (size.isValid()) {
            // The bit is set for each quarter turn, mirrored or not, so 4000 by 3000 stored
            // sideways is reported as 3000 by 4000.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
                size.transpose();
            }
            return size;
        }
        // Some formats give no size up front, so the picture is decoded; read() has already turned
        // it, and no transpose is needed.
        const QImage image = reader.read();
        if (image.isNull()) {
            return std::nullopt;
        }
        return image.size();
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray FaxPdf::imageBytesToPdf(const QByteArray &bytes)
{
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    QImageReader reader;
    readerFor(input, reader);
    QImage image = reader.read();
    if (image.isNull()) {
        throw FaxImageFormatError(QStringLiteral("画像を読み込めませんでした"));
    }
    // onePagePdf() copies one byte per pixel, so the image must be in this format before it gets
    // there.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const QSize target = faxPixelSize(image.size());
    if (target != image.size()) {
        // The target already carries the proportions; having Qt keep them again could miss it by a
        // pixel.
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }

    return onePagePdf(image);
}
