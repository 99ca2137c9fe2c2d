/*
 * Follows the state of a ProgressRing's animation while the ring is shown and hidden in three
 * ways: through its window, through the current page of a QStackedWidget and by its own hide() and
 * show().
 */
#include "test_env.h"
#include "test_registry.h"

#include "ui/widgets/progress_ring.h"

#include <QStackedWidget>
#include <QTest>
#include <QVariantAnimation>

class TestProgressRing : public QObject {
    Q_OBJECT
private slots:
    // The ring turns only while it is visible: not before its window is shown, not while its
    // own or an ancestor's visibility hides it.
    void turnsOnlyWhileVisible()
    {
        QStackedWidget window;
        auto *page = new QWidget;
        auto *other = new QWidget;
        auto *ring = new ProgressRing(24, Qt::blue, page);
        window.addWidget(page);
        window.addWidget(other);
        // Reaches the animation as a child object of the ring, so the test depends on that
        // parentage.
        auto *spin = ring->findChild<QVariantAnimation *>();
        QVERIFY(spin);
        QCOMPARE(spin->state(), QAbstractAnimation::Stopped);

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(spin->state(), QAbstractAnimation::Running);

        // Hides the ring through its page, without a hide() call on the ring itself; the animation
        // has to follow that as well.
        window.setCurrentWidget(other);
        QCOMPARE(spin->state(), QAbstractAnimation::Stopped);
        window.setCurrentWidget(page);
        QCOMPARE(spin->state(), QAbstractAnimation::Running);

        ring->hide();
        QCOMPARE(spin->state(), QAbstractAnimation::Stopped);
        ring->show();
        QCOMPARE(spin->state(), QAbstractAnimation::Running);

        window.hide();
        QCOMPARE(spin->state(), QAbstractAnimation::Stopped);
    }
};

APP_TEST(TestProgressRing);

#include "test_progress_ring.moc"
