#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <optional>

// The answer of the credentials request: the JSON object of a successful answer, and the status.
struct KioskCredentialsResult {
    std::optional<nlohmann::ordered_json> object;
    int status = 0;
};

// The one request of the provisioning protocol. It carries no bearer token: the device is not
// signed in; the token from the QR code and the device identity are all the hub gets.
class KioskProvisioningApi {
public:
    explicit KioskProvisioningApi(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

    // POST {base}/provisioning/{token}/kiosk-credentials with {"device_uid": uid}. A 200 with a
    // JSON object gives (object, 200), a 200 with other JSON (none, 500), any other status (none,
    // status). A 200 that is not JSON throws json::FormatError; no answer throws NetworkError; an
    // answer over HubRequest::answerLimitBytes throws ApiException unread.
    // Neither error text quotes the token or the body.
    QCoro::Task<KioskCredentialsResult> fetchCredentials(QString deviceUid, QString token) const;

private:
    QString m_baseUrl;
};
