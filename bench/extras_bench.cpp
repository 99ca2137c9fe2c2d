// Image to fax PDF for a 12-megapixel photo (time and peak memory) and the feedback log masker
// over 1, 5 and 20 MB debug logs, each beside floors measured in the same run: for the PDF, decoding
// the photo alone and a plain conversion (decode, gray, shrink to the fax page, raw pixels written
// out); for the masker, one pass of one alternation of its patterns with the same output, over the
// whole log and for the part the feedback form sends. The masker's rows are the thread's CPU time
// (what a loaded machine stretches least) with the wall time beside it, and the growth exponent of
// the whole log's CPU time from 1 to 20 MB. "extras_bench [runs] masker" measures the masker alone.
#include "fax/fax_pdf.h"
#include "feedback/feedback_service.h"
#include "feedback/log_masker.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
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

// The median over the runs of the calling thread's CPU time and of the wall time, in ms.
struct Timed {
    double cpuMs = 0;
    double wallMs = 0;
};

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Timed medianTimed(int runs, const std::function<void()> &work)
{
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        work();
        cpu.push_back(threadCpuMs() - cpuStart);
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[cpu.size() / 2], wall[wall.size() / 2]};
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

// The blanks a phone number may be written with, as the masker's phone rule has them.
#define FLOOR_PHONE_BLANKS                                                                                             \
    "\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

// The floor of the masker: the same patterns as one alternation, matched in one pass that builds the
// output as it goes (unchanged text between the matches, each match's replacement). A phone number
// candidate is masked only with 10 or 11 digits, as the masker's rule has it.
QString floorMask(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"re((password|passwd|pwd|secret|token|otp|api[_-]?key)(\s*[=:]\s*)("?)[^"\s]+)re"
                       R"re(|(proxy-authorization|authorization)(\s*[:=]\s*)[^\r\n]+)re"
                       R"re(|\d{7,})re"
                       R"re(|(password|passwd|pwd|secret|token|otp|api[_-]?key)"(\s*[=:]\s*)("?)[^"\s,}]+)re"
                       R"re(|(proxy-authorization|authorization)"(\s*[:=]\s*)("?)[^"\r\n]+)re"
                       R"re(|(?<![0-9-])(0[0-9)re" FLOOR_PHONE_BLANKS R"re(-]{8,13}[0-9])(?![0-9-]))re"
                       R"re(|\bbearer\s+[A-Za-z0-9._~+/=-]+)re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).sliced(copied, m.capturedStart() - copied));
        copied = m.capturedEnd();
        if (m.capturedStart(1) >= 0) {
            out.append(m.capturedView(1)).append(m.capturedView(2)).append(m.capturedView(3)).append(u"***");
        } else if (m.capturedStart(4) >= 0) {
            out.append(m.capturedView(4)).append(m.capturedView(5)).append(u"***");
        } else if (m.capturedStart(6) >= 0) {
            out.append(m.capturedView(6)).append(u'"').append(m.capturedView(7)).append(m.capturedView(8));
            out.append(u"***");
        } else if (m.capturedStart(9) >= 0) {
            out.append(m.capturedView(9)).append(u'"').append(m.capturedView(10)).append(m.capturedView(11));
            out.append(u"***");
        } else if (m.capturedStart(12) >= 0) {
            const QStringView number = m.capturedView(12);
            const auto digits =
                std::count_if(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            out.append(digits == 10 || digits == 11 ? QStringView(u"***") : number);
        } else if (m.capturedView().startsWith(u"bearer", Qt::CaseInsensitive)) {
            out.append(u"Bearer ***");
        } else {
            out.append(u"***");
        }
    }
    out.append(QStringView(text).sliced(copied));
    return out;
}

// The floor of what the form sends: whole lines masked from the end back, as many as the shortfall
// needs each time, until the masked end holds more than the characters sent. On this log no secret
// runs over a line, so any line start is a place to cut.
QString floorMaskEnd(const QString &log, qsizetype sent)
{
    QStringList pieces;
    qsizetype masked = 0;
    qsizetype start = log.size();
    while (start > 0 && masked <= sent) {
        const qsizetype want = start - (sent - masked + 1);
        const qsizetype from = want <= 0 ? 0 : log.lastIndexOf(u'\n', want - 1) + 1;
        pieces.prepend(floorMask(log.sliced(from, start - from)));
        masked += pieces.constFirst().size();
        start = from;
    }
    return pieces.join(QString());
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const bool maskerOnly = argc > 2 && std::strcmp(argv[2], "masker") == 0;

    QByteArray pdf;
    if (!maskerOnly) {
        const QByteArray jpeg = photo();
        // Peak memory only grows, so the floors run first and each step reports the peak after it.
        const long rssStart = peakRssMb();
        const double decodeMs = medianMs(runs, [&] { const QImage image = QImage::fromData(jpeg); });
        const long rssDecode = peakRssMb();
        QByteArray raw;
        const double plainMs = medianMs(runs, [&] { raw = plainGrayRaw(jpeg); });
        const long rssPlain = peakRssMb();
        const double pdfMs = medianMs(runs, [&] { pdf = FaxPdf::imageBytesToPdf(jpeg); });
        const long rssPdf = peakRssMb();
        std::printf("image to PDF, 4000x3000 JPEG of %lld KB, median of %d:\n",
                    static_cast<long long>(jpeg.size() / 1024), runs);
        std::printf("  FaxPdf::imageBytesToPdf      %7.0f ms  (PDF %lld KB)\n", pdfMs,
                    static_cast<long long>(pdf.size() / 1024));
        std::printf("  floor: decode, gray, shrink, raw write %7.0f ms  (%lld KB raw)  ratio %.2f\n", plainMs,
                    static_cast<long long>(raw.size() / 1024), pdfMs / plainMs);
        std::printf("  floor: decode only           %7.0f ms  ratio %.2f\n", decodeMs, pdfMs / decodeMs);
        std::printf("  peak resident memory: %ld MB at start, %ld MB after decoding, %ld MB after the plain "
                    "conversion, %ld MB after the PDF\n",
                    rssStart, rssDecode, rssPlain, rssPdf);
    }

    // The masker on the whole log (a feedback reply sends it whole) and on what the form sends (the
    // last 90,000 characters of the masked log), each beside the floor with the same output.
    std::printf("log masking, median of %d, CPU ms (wall ms); floor: one pass of one alternation of the same "
                "patterns\n",
                runs);
    bool same = true;
    const int sizes[] = {1, 5, 20};
    Timed whole[3];
    Timed floorWhole[3];
    for (int s = 0; s < 3; ++s) {
        const int megabytes = sizes[s];
        const QString log = debugLog(megabytes * 1024 * 1024);
        QString masked;
        whole[s] = medianTimed(runs, [&] { masked = maskSecrets(log); });
        QString floor;
        floorWhole[s] = medianTimed(runs, [&] { floor = floorMask(log); });
        const int sent = FeedbackService::maxLogLength;
        QString maskedSent;
        const Timed sentTime =
            medianTimed(runs, [&] { maskedSent = FeedbackService::tail(maskSecretsEnd(log, sent), sent); });
        QString floorSent;
        const Timed floorSentTime =
            medianTimed(runs, [&] { floorSent = FeedbackService::tail(floorMaskEnd(log, sent), sent); });
        const bool sameHere = masked == floor && maskedSent == floorSent && !masked.isEmpty();
        same = same && sameHere;
        std::printf("  %2d MB log (%lld characters), output the same as the floor's: %s\n", megabytes,
                    static_cast<long long>(log.size()), sameHere ? "yes" : "NO");
        std::printf("    whole log:      maskSecrets %8.1f (%8.1f)   floor %8.1f (%8.1f)   ratio %.2f\n",
                    whole[s].cpuMs, whole[s].wallMs, floorWhole[s].cpuMs, floorWhole[s].wallMs,
                    whole[s].cpuMs / floorWhole[s].cpuMs);
        std::printf("    the form's %d: masker      %8.1f (%8.1f)   floor %8.1f (%8.1f)   ratio %.2f\n", sent,
                    sentTime.cpuMs, sentTime.wallMs, floorSentTime.cpuMs, floorSentTime.wallMs,
                    sentTime.cpuMs / floorSentTime.cpuMs);
    }
    // The exponent k of time ~ size^k between the smallest and the largest log.
    const auto exponent = [&](const Timed(&t)[3]) {
        return std::log(t[2].cpuMs / t[0].cpuMs) / std::log(static_cast<double>(sizes[2]) / sizes[0]);
    };
    std::printf("  growth of the whole log's CPU time from %d to %d MB: maskSecrets size^%.2f, floor size^%.2f\n",
                sizes[0], sizes[2], exponent(whole), exponent(floorWhole));
    return same && (maskerOnly || !pdf.isEmpty()) ? 0 : 1;
}
