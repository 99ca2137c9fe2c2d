#include "test_env.h"
#include "test_registry.h"

#include "ui/widgets/button_spinner.h"

#include <QPushButton>
#include <QTest>

// The ring inside a busy button sits where the text or the leading icon was, also after the
// button is resized while it spins (a window made wider, a card laid out again).
class TestButtonSpinner : public QObject {
    Q_OBJECT
private slots:
    void keepsItsPlaceInTheButton_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<int>("inset");
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QPoint>("firstAt");
        QTest::addColumn<QSize>("resized");
        QTest::addColumn<QPoint>("resizedAt");
        QTest::newRow("centred") << int(ButtonSpinner::Place::Centre) << 0 << QSize(200, 52) << QPoint(89, 15)
                                 << QSize(321, 44) << QPoint(149, 11);
        QTest::newRow("leading") << int(ButtonSpinner::Place::Leading) << 12 << QSize(200, 52) << QPoint(12, 15)
                                 << QSize(321, 45) << QPoint(12, 11);
    }
    void keepsItsPlaceInTheButton()
    {
        QFETCH(int, place);
        QFETCH(int, inset);
        QFETCH(QSize, first);
        QFETCH(QPoint, firstAt);
        QFETCH(QSize, resized);
        QFETCH(QPoint, resizedAt);
        QPushButton button;
        button.resize(first);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        auto *ring = new ButtonSpinner(&button, 22, Qt::white, ButtonSpinner::Place(place), inset);
        ring->show();
        QCOMPARE(ring->parentWidget(), &button);
        QCOMPARE(ring->size(), QSize(22, 22));
        QCOMPARE(ring->pos(), firstAt);

        button.resize(resized);
        QCOMPARE(ring->pos(), resizedAt);

        // Hidden while the button was resized again, it is in place when shown.
        ring->hide();
        button.resize(first);
        ring->show();
        QCOMPARE(ring->pos(), firstAt);
    }
};

APP_TEST(TestButtonSpinner);

#include "test_button_spinner.moc"
