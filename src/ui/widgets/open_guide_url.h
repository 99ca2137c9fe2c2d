#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Opens a guide page in the browser. Never throws: a browser that cannot be opened is only
// written to the debug log; the user sees nothing.
QCoro::Task<> openGuideUrl(QString url);
