#pragma once

#include "base/app_exception.h"

#include <QByteArray>
#include <QSize>

#include <optional>

// Bytes that hold no image the decoder recognises.
class FaxImageFormatError : public AppException {
public:
    using AppException::AppException;
};

// Turns an image into the one-page A4 PDF the hub faxes. No state.
class FaxPdf {
public:
    FaxPdf() = delete;

    // The fax page in pixels: images larger in either direction are shrunk to fit.
    static constexpr int pageWidthPx = 1728;
    static constexpr int pageHeightPx = 1662;

    // Decodes by content, turns the pixels upright, makes them gray, shrinks them to the fax page
    // (never enlarges) and writes one A4 portrait page with the image fitted and centred. Throws
    // FaxImageFormatError("画像を読み込めませんでした") for undecodable bytes.
    static QByteArray imageBytesToPdf(const QByteArray &bytes);
    // The upright size in pixels; none when the bytes cannot be decoded. Never throws.
    static std::optional<QSize> imageSize(const QByteArray &bytes);
    // The pixel size imageBytesToPdf draws for an upright image of that size.
    static QSize faxPixelSize(QSize upright);
    // True when the image is smaller than the fax page in both directions.
    static bool isBelowFaxResolution(QSize upright);
};
