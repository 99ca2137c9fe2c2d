/*
 * Checks how IP addresses are read from certificates and from the text of server names. For each
 * row a certificate is made with the given alternative names, turned into DER and searched, and
 * then searched again in shortened copies. The expected bytes of those rows come from addressOf,
 * which has its own test against fixed hex values.
 */
#include "sip_peers/test_certificates.h"
#include "test_registry.h"

#include "platform/sip_agent/sip_tls_names.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

// The address names of a certificate, read from certificates the openssl tool makes, and the
// addresses of server names.
class TestSipTlsNames : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void addressNames_data()
    {
        QTest::addColumn<QString>("subjectAltName");
        QTest::addColumn<QList<QByteArray>>("addresses");
        const QByteArray v4 = *SipTlsNames::addressOf("127.0.0.1");
        const QByteArray v6 = *SipTlsNames::addressOf("::1");
        QTest::newRow("a DNS name and an IPv4 address")
            << QStringLiteral("DNS:localhost,IP:127.0.0.1") << QList<QByteArray>{v4};
        // The e-mail entry between the two is passed over, and the addresses keep the order of the
        // certificate. "IP:::1" is the prefix "IP:" followed by "::1".
        QTest::newRow("two addresses") << QStringLiteral("IP:::1,email:a@example.com,IP:127.0.0.1")
                                       << QList<QByteArray>{v6, v4};
        QTest::newRow("a DNS name only") << QStringLiteral("DNS:localhost") << QList<QByteArray>{};
        QTest::newRow("the address as a DNS name") << QStringLiteral("DNS:127.0.0.1") << QList<QByteArray>{};
    }
    void addressNames()
    {
        QFETCH(QString, subjectAltName);
        QFETCH(QList<QByteArray>, addresses);
        // Static because the slot runs anew for each row while m_dir is shared: the names c1, c2
        // and so on keep the certificates apart.
        static int count = 0;
        const auto made =
            SipPeers::TestCertificates::make(m_dir.path(), QStringLiteral("c%1").arg(++count), subjectAltName);
        QVERIFY(!made.serverCertPath.isEmpty());
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(made.serverCertPath);
        QCOMPARE(chain.size(), 1);
        const QByteArray der = chain.first().toDer();
        QCOMPARE(SipTlsNames::addressNames(der), addresses);
        // Cut anywhere, it names nothing (and is read no further than it goes).
        for (qsizetype cut = 0; cut < der.size(); cut += 7) {
            // The cut stays below the full size, so an address that lies wholly before the cut
            // must not be returned either.
            QVERIFY(SipTlsNames::addressNames(QByteArrayView(der).first(cut)).isEmpty());
        }
    }

    void addressOf()
    {
        QCOMPARE(SipTlsNames::addressOf("192.0.2.1"), std::optional<QByteArray>(QByteArray::fromHex("c0000201")));
        QCOMPARE(SipTlsNames::addressOf("[2001:db8::1]"),
                 std::optional<QByteArray>(QByteArray::fromHex("20010db8000000000000000000000001")));
        QCOMPARE(SipTlsNames::addressOf("localhost"), std::nullopt);
        // A valid address at the start is not enough, the whole text has to be one.
        QCOMPARE(SipTlsNames::addressOf("192.0.2.1.example"), std::nullopt);
        QCOMPARE(SipTlsNames::addressOf(""), std::nullopt);
    }
};

APP_TEST(TestSipTlsNames);
#include "test_sip_tls_names.moc"
