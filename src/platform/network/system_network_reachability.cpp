/*
 * Translates Qt's network information into the list of connection kinds the application works
 * with. The constructor finds or loads a backend and subscribes to its changes; kinds() reads the
 * current state afresh on each call, so nothing but the presence of a backend is stored.
 */
#include "platform/network/system_network_reachability.h"

#include <QNetworkInformation>

namespace {

QString mediumName(QNetworkInformation::TransportMedium medium)
{
    switch (medium) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringLiteral("ethernet");
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringLiteral("mobile");
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QStringLiteral("bluetooth");
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return QStringLiteral("other");
}

} // namespace

SystemNetworkReachability::SystemNetworkReachability(QObject *parent) : NetworkReachability(parent)
{
    // A missing backend plugin is normal on some desktops; reachability then stays unknown.
    m_hasBackend = QNetworkInformation::instance()
                   || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
                   || QNetworkInformation::loadDefaultBackend();
    // Without an instance the constructor connects nothing, so changed is never emitted from here
    // and kinds() keeps its fallback answer.
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!m_hasBackend || !info) {
        m_hasBackend = false;
        return;
    }
    // Both signals send the whole current list, so a change of network that alters reachability
    // and medium can emit changed twice.
    auto report = [this] { emit changed(kinds()); };
    connect(info, &QNetworkInformation::reachabilityChanged, this, report);
    connect(info, &QNetworkInformation::transportMediumChanged, this, report);
}

QStringList SystemNetworkReachability::kinds() const
{
    QNetworkInformation *info = m_hasBackend ? QNetworkInformation::instance() : nullptr;
    // Unknown is told as "other", not "none", so a desktop without a backend does not look
    // offline.
    if (!info) {
        return {QStringLiteral("other")};
    }
    // Disconnected is checked first, because the medium alone does not tell whether there is a
    // connection.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        return {QStringLiteral("none")};
    }
    return {mediumName(info->transportMedium())};
}
