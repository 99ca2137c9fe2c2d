#pragma once

#include "test_env.h"
#include "ui/ui_test_window.h"

#include "ui/in_window_dialog.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QTest>

namespace AuthUiTest {

// The text of the app message now shown; empty when none.
inline QString currentMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

inline void dropMessage()
{
    if (AppMessage *m = AppMessage::current()) {
        delete m;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The open in-window dialog of that object name, if any.
inline InWindowDialog *dialogNamed(const UiTestWindow &w, const QString &name)
{
    for (auto *d : w.window->findChildren<InWindowDialog *>(name)) {
        if (!d->isFinished()) {
            return d;
        }
    }
    return nullptr;
}

} // namespace AuthUiTest
