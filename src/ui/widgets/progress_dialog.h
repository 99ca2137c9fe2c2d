#pragma once

#include "ui/in_window_dialog.h"

#include <QPointer>

// A dialog that the user cannot dismiss: a spinner and, when given, a line of text, over the
// context's window while a step runs. The step closes it with close() (or by deleting it); it
// closes by itself with the page it was opened for.
class ProgressDialog : public InWindowDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(const QString &text = QString(), QWidget *parent = nullptr);

    // Shows a new one over the context's window; null when the window has no layer host.
    static QPointer<ProgressDialog> showOver(QWidget *context, const QString &text = QString());

    void close() { cancel(); }
};
