#include "kiosk/kiosk_provisioning_api.h"

#include "base/json_util.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

QCoro::Task<KioskCredentialsResult> KioskProvisioningApi::fetchCredentials(QString deviceUid, QString token) const
{
    // No bearer token, and the answer bound of every hub answer.
    HttpRequest request = HubRequest::request(
        "POST", QUrl(m_baseUrl + QStringLiteral("/provisioning/") + token + QStringLiteral("/kiosk-credentials")),
        HubRequest::Headers::jsonWithoutToken);
    request.body = json::dump(nlohmann::ordered_json{{"device_uid", json::toJson(deviceUid)}});
    const HttpResponse response = co_await HubRequest::send(std::move(request));

    KioskCredentialsResult result;
    if (response.status != 200) {
        result.status = response.status;
        co_return result;
    }
    // Malformed UTF-8 is replaced, not refused.
    const QString text = QString::fromUtf8(response.body);
    auto value = json::parseOrdered(text.toUtf8());
    if (!value) {
        // The body holds the SIP password and the PIN: the error names neither.
        throw json::FormatError(QStringLiteral("kiosk credentials: 200 の応答が JSON ではありません"));
    }
    if (value->is_object()) {
        result.object = std::move(*value);
        result.status = 200;
    } else {
        result.status = 500;
    }
    co_return result;
}
