#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// One image file the user chose, read into memory. Immutable.
struct PickedAvatar {
    QByteArray bytes;
    QString fileName; // without its folder
};

// Asks the user for one image file (the platform's file-open dialog over the context's window,
// never blocking it). None when the dialog is cancelled, returns no file, or the file cannot be
// read. Neither the size nor the format is examined: the hub judges the upload.
QCoro::Task<std::optional<PickedAvatar>> pickAvatarImage(QWidget *context = nullptr);
