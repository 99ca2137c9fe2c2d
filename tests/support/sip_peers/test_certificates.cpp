/*
 * Builds a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl tool three times in a folder of their own. make() writes an extension file, creates the
 * self-signed authority, then a server key with its signing request, and finally signs that
 * request. Each run reads files the previous ones left, so their order is fixed and the first
 * failure ends the chain. The caller gets paths to the results, which stay valid as long as the
 * folder does.
 */
#include "sip_peers/test_certificates.h"

#include "sip_peers/peer_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace SipPeers {

namespace {
// File names in the arguments are relative to folder. A tool that cannot be started, takes over 30
// seconds or exits with an error gives false, and the merged output puts its own error text into
// the warning.
bool openssl(const QStringList &args, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(args.join(QLatin1Char(' '))), p.readAll().constData());
        return false;
    }
    return true;
}
} // namespace

QString TestCertificates::serverCert() const { return readFile(serverCertPath); }
QString TestCertificates::serverKey() const { return readFile(serverKeyPath); }

// Everything goes into folder/name, so a second call with the same pair overwrites the first set.
// A different name gives a separate authority, which does not vouch for the other's server
// certificate.
TestCertificates TestCertificates::make(const QString &folder, const QString &name, const QString &subjectAltName)
{
    const QString dir = folder + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    // Shared by both key-making runs. -nodes leaves the keys unencrypted, so they load without a
    // passphrase, and the curve makes them the EC keys that StreamRegistrar::listen() expects.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The extensions are handed to the signing step in a file because the request carries none.
    // Clients match the host they connect to against subjectAltName, so a test that uses another
    // name or address has to pass it in.
    QFile ext(dir + QStringLiteral("/server.ext"));
    ext.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName="
              + subjectAltName.toUtf8() + '\n');
    // The text must be on disk before openssl, a separate process, reads it.
    ext.close();
    // The authority may sign certificates (CA:TRUE, keyCertSign) while the server certificate may
    // not. Both last 2 days, so they are meant to be made anew for a run and not kept.
    bool ok =
        openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                    + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                  QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=Fernio Test CA ") + name,
                                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                dir)
        && openssl(QStringList{QStringLiteral("req")} + ec
                       + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                     QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                     QStringLiteral("/CN=localhost")},
                   dir)
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    QStringLiteral("server.ext")},
                   dir);
    TestCertificates c;
    // The paths are set together or not at all, so an empty caPath is enough to detect failure.
    if (ok) {
        c.caPath = dir + QStringLiteral("/ca.pem");
        c.serverCertPath = dir + QStringLiteral("/server.pem");
        c.serverKeyPath = dir + QStringLiteral("/server.key");
    }
    return c;
}

} // namespace SipPeers
