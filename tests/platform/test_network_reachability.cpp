/*
 * Checks that the platform's own reachability source reports exactly one kind from a known list,
 * and that a source installed with setInstance is the one instance() returns until null is passed.
 */
#include "fake_network_reachability.h"
#include "test_registry.h"

#include "platform/network_module.h"
#include "platform/network_reachability.h"

#include <QTest>

class TestNetworkReachability : public QObject {
    Q_OBJECT
private slots:
    // On a machine without a backend the system source stays quiet and counts as online, so
    // nothing re-registers on changes it cannot see.
    void systemSourceAlwaysReportsKinds()
    {
        NetworkReachability &system = NetworkModule::backend().systemReachability();
        QVERIFY(system.inherits("SystemNetworkReachability"));
        const QStringList kinds = system.kinds();
        // Checked before first() is called below: a failed QCOMPARE leaves the test function, so
        // an empty list never gets that far.
        QCOMPARE(kinds.size(), 1);
        const QStringList known{"wifi", "ethernet", "mobile", "bluetooth", "other", "none"};
        QVERIFY2(known.contains(kinds.first()), qPrintable(kinds.first()));
        // The list above also admits "none"; without a backend only "other" passes.
        if (!system.property("hasBackend").toBool()) {
            QCOMPARE(kinds, QStringList{"other"});
        }
    }

    void installedSourceReplacesTheSystemOne()
    {
        FakeNetworkReachability fake;
        NetworkReachability::setInstance(&fake);
        QCOMPARE(&NetworkReachability::instance(), static_cast<NetworkReachability *>(&fake));
        // The fake is a local object, so it is uninstalled before it goes out of scope.
        NetworkReachability::setInstance(nullptr);
        QVERIFY(&NetworkReachability::instance() != static_cast<NetworkReachability *>(&fake));
    }
};
APP_TEST(TestNetworkReachability);

#include "test_network_reachability.moc"
