#pragma once

#include "platform/http_client.h"

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// HTTP through Qt Network: one QNetworkAccessManager on the UI thread, redirects only within the
// same origin. What HttpClient::send does once a request may go out: the time limits from the
// moment it goes out, progress, the owner's abort, the size cap, and the answer apart from a
// transfer that broke.
namespace QtHttpTransport {
QNetworkAccessManager &manager();
QCoro::Task<HttpResponse> send(HttpRequest request);
} // namespace QtHttpTransport
