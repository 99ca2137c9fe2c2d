// Image to fax PDF for a 12-megapixel photo (time and peak memory) and the feedback log masker
// over a 5 MB debug log, each beside floors measured in the same run: for the PDF, decoding the
// photo alone and a plain conversion (decode, gray, shrink to the fax page, raw pixels written
// out); for the masker, one plain regular-expression pass and the masker's three base patterns.
#include "fax/fax_pdf.h"
#include "feedback/log_masker.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QByteArray photo()
{
    // A busy picture compresses like a photo: gradients with noise.
    QImage image(4000, 3000, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = static_cast<int>(random->bounded(40));
            line[x] = qRgb((x / 16 + n) & 0xff, (y / 12 + n) & 0xff, ((x + y) / 28 + n) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The floor of the conversion: the same pixel work without the PDF writer and its compression.
QByteArray plainGrayRaw(const QByteArray &jpeg)
{
    QImage image = QImage::fromData(jpeg).convertToFormat(QImage::Format_Grayscale8);
    image = image.scaled(FaxPdf::faxPixelSize(image.size()), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QByteArray raw;
    raw.reserve(static_cast<qsizetype>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        raw.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width());
    }
    return raw;
}

QString debugLog(qsizetype size)
{
    const QStringList lines{
        QStringLiteral("2026-01-05 09:00:00.000 [sip] register: user=desk01 password=s3cr3t server=sip.example.jp\n"),
        QStringLiteral("2026-01-05 09:00:01.000 [hub] GET 200 Authorization: Bearer eyJhbGciOi.abc.def\n"),
        QStringLiteral("2026-01-05 09:00:02.000 [call] incoming from 03-1234-5678 (09012345678)\n"),
        QStringLiteral("2026-01-05 09:00:03.000 [json] {\"token\":\"abc\",\"password\":\"x\",\"room\":12}\n"),
        QStringLiteral("2026-01-05 09:00:04.000 [ui] 画面を開きました: 連絡帳 (件数 120)\n"),
    };
    QString out;
    out.reserve(size + 200);
    for (int i = 0; out.size() < size; ++i) {
        out += lines.at(i % lines.size());
    }
    return out;
}

QString onePlainPass(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral(R"re(\d{7,})re"));
    QString out = text;
    out.replace(digits, QStringLiteral("***"));
    return out;
}

QString baseMask(const QString &text)
{
    static const QRegularExpression a(
        QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)(\s*[=:]\s*)("?)([^"\s]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression b(
        QStringLiteral(R"re((proxy-authorization|authorization)(\s*[:=]\s*)([^\r\n]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression c(QStringLiteral(R"re(\d{7,})re"));
    QString out = text;
    out.replace(a, QStringLiteral("\\1\\2\\3***"));
    out.replace(b, QStringLiteral("\\1\\2***"));
    out.replace(c, QStringLiteral("***"));
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;

    const QByteArray jpeg = photo();
    // Peak memory only grows, so the floors run first and each step reports the peak after it.
    const long rssStart = peakRssMb();
    const double decodeMs = medianMs(runs, [&] { const QImage image = QImage::fromData(jpeg); });
    const long rssDecode = peakRssMb();
    QByteArray raw;
    const double plainMs = medianMs(runs, [&] { raw = plainGrayRaw(jpeg); });
    const long rssPlain = peakRssMb();
    QByteArray pdf;
    const double pdfMs = medianMs(runs, [&] { pdf = FaxPdf::imageBytesToPdf(jpeg); });
    const long rssPdf = peakRssMb();
    std::printf("image to PDF, 4000x3000 JPEG of %lld KB, median of %d:\n", static_cast<long long>(jpeg.size() / 1024),
                runs);
    std::printf("  FaxPdf::imageBytesToPdf      %7.0f ms  (PDF %lld KB)\n", pdfMs,
                static_cast<long long>(pdf.size() / 1024));
    std::printf("  floor: decode, gray, shrink, raw write %7.0f ms  (%lld KB raw)  ratio %.2f\n", plainMs,
                static_cast<long long>(raw.size() / 1024), pdfMs / plainMs);
    std::printf("  floor: decode only           %7.0f ms  ratio %.2f\n", decodeMs, pdfMs / decodeMs);
    std::printf("  peak resident memory: %ld MB at start, %ld MB after decoding, %ld MB after the plain "
                "conversion, %ld MB after the PDF\n",
                rssStart, rssDecode, rssPlain, rssPdf);

    const QString log = debugLog(5 * 1024 * 1024);
    QString masked;
    const double maskMs = medianMs(runs, [&] { masked = maskSecrets(log); });
    QString plain;
    const double plainPassMs = medianMs(runs, [&] { plain = onePlainPass(log); });
    QString base;
    const double baseMs = medianMs(runs, [&] { base = baseMask(log); });
    std::printf("maskSecrets over %lld characters (5 MB), median of %d:\n", static_cast<long long>(log.size()), runs);
    std::printf("  maskSecrets                  %7.0f ms  (%.1f MB/s)\n", maskMs, 5.0 / (maskMs / 1000.0));
    std::printf("  floor: one plain regex pass  %7.0f ms  ratio %.2f\n", plainPassMs, maskMs / plainPassMs);
    std::printf("  floor: the three base patterns %5.0f ms  ratio %.2f\n", baseMs, maskMs / baseMs);
    return masked.isEmpty() || plain.isEmpty() || base.isEmpty() || pdf.isEmpty() ? 1 : 0;
}
