#pragma once

#include "sip/sip_account.h"

#include <QString>

#include <nlohmann/json.hpp>

// The id of the kiosk's SIP account; every kiosk account has it.
inline const QString kioskAccountId = QStringLiteral("kiosk-device-account");

// The User-Agent text of every registration of the kiosk's account, whichever screen sends it:
// "FernioSIP-Kiosk/" followed by the application's version.
QString kioskSipUserAgent(const QString &version);

// The kiosk's SIP account from the hub's credentials answer ("host", "port", "transport",
// "username", "password", "domain"), each value taken by its text form; a null counts as absent.
SipAccount sipAccountFromKioskCredentials(const nlohmann::ordered_json &credentials, const QString &label);

// The text form of a member of the credentials answer; none when the key is absent or null.
std::optional<QString> kioskCredentialText(const nlohmann::ordered_json &credentials, const QString &key);
