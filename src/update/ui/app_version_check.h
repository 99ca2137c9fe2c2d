#pragma once

#include "update/app_version_status.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

class Navigator;

// What the application shell does with the version check. The shell calls
// checkAppVersionAfterFirstFrame once, with its navigator and itself as the message context.

// Runs the version check once after the context's first frame has been drawn.
void checkAppVersionAfterFirstFrame(Navigator *navigator, QWidget *messageContext);

// Runs the version check; when the answer comes and the context still exists: forceRequired puts
// ForceUpdateScreen on the navigator as a full-screen page that refuses to be popped (not
// awaited); updateAvailable shows the update banner; any other verdict shows nothing.
QCoro::Task<> checkAppVersion(QPointer<Navigator> navigator, QPointer<QWidget> messageContext);

// "新しいバージョンがあります", with the action "更新" that opens the update URL when the status
// has one (8 s), else without action (4 s).
void showUpdateBanner(QWidget *context, const AppVersionStatus &status);

// Opens the update URL in the browser. A launcher that throws is logged; one that only answers
// that it did not open the URL is not.
void openUpdateUrl(const QUrl &url);
