#pragma once

#include "platform/file_picker.h"

#include <QList>

#include <qcoro/qcorotask.h>

class QWidget;

// Asks the platform's picker for images (several allowed) and yields at most maxCount of them, in
// the picker's order; empty when cancelled or when maxCount is 0 or less. The files come with
// their paths; their bytes are read when they are sent.
QCoro::Task<QList<PickedFile>> pickScreenshots(QWidget *context, int maxCount);

// The size of a picked file: its bytes in memory, else the file at its path (0 when unknown).
qint64 pickedFileSize(const PickedFile &file);
