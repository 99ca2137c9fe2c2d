#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

class QWidget;

// Asks before an image smaller than the fax page is faxed. True to go on: also without asking
// when the image is large enough or its size is unknown.
QCoro::Task<bool> confirmLowResolutionFax(QWidget *context, QByteArray bytes);

// An image as a one-page fax PDF (FaxPdf::imageBytesToPdf), converted off the UI thread, since a
// large photo takes a while; throws when the image cannot be read.
QCoro::Task<QByteArray> imageToFaxPdf(QByteArray imageBytes);
