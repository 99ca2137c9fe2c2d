#pragma once

#include <QString>

namespace SipPeers {

// A certificate authority and a server certificate for "localhost" (by default its DNS name and
// the address 127.0.0.1 as subjectAltNames) signed by it, made with the openssl tool into a folder
// of the test.
struct TestCertificates {
    QString caPath;         // PEM of the authority
    QString serverCertPath; // PEM of the server certificate
    QString serverKeyPath;  // PEM of its key
    QString serverCert() const;
    QString serverKey() const;

    // Makes a new authority and server certificate; empty paths on failure.
    static TestCertificates make(const QString &folder, const QString &name,
                                 const QString &subjectAltName = QStringLiteral("DNS:localhost,IP:127.0.0.1"));
};

} // namespace SipPeers
