#pragma once

#include "platform/file_picker.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// What the picker gave: at most maxCount files, in the picker's order, and how many more the
// user chose beyond them (left out).
struct PickedScreenshots {
    QList<PickedFile> files;
    int leftOut = 0;
};

// Asks the platform's picker for images (several allowed) and yields at most maxCount of them, in
// the picker's order; empty when cancelled or when maxCount is 0 or less. The files come with
// their paths; their bytes are read when they are sent.
QCoro::Task<PickedScreenshots> pickScreenshots(QWidget *context, int maxCount);

// What the user is told when pictures they chose were not attached (leftOut of them, beyond the
// free places).
QString screenshotsLeftOutText(int leftOut);

// The size of a picked file: its bytes in memory, else the file at its path (0 when unknown).
qint64 pickedFileSize(const PickedFile &file);
