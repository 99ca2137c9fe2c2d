/*
 * Compares what a ProgressRing paints before, during and after an InWindowDialog is open over its
 * page. The ring is rendered off-screen each time, and the dialog is cancelled and its task
 * awaited before the last look.
 */
#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "ui/in_window_dialog.h"
#include "ui/widgets/progress_ring.h"

#include <QTest>

class TestBusyRing : public QObject {
    Q_OBJECT
private slots:
    // A busy ring under an open dialog is not drawn: the dialog is what the user waits on.
    void busyRingHiddenBehindADialog()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *ring = new ProgressRing(22, Qt::black, w.home);
        ring->move(40, 40);
        ring->show();
        // The transparent fill matters: a new QImage holds undefined pixels, and one pixel with
        // non-zero alpha is taken as proof that the ring painted.
        auto drawn = [ring] {
            QImage image(ring->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            ring->render(&image);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) > 0) {
                        return true;
                    }
                }
            }
            return false;
        };
        // Without this check, a ring that paints nothing at any time would pass the next one.
        QVERIFY(drawn());
        auto *dialog = new InWindowDialog;
        dialog->setTitle(QStringLiteral("確認"));
        dialog->addButton(QStringLiteral("閉じる"));
        auto task = dialog->showIn(w.home);
        TestEnv::drainEvents();
        QVERIFY(!drawn());
        dialog->cancel();
        TestEnv::await(std::move(task));
        QVERIFY(drawn());
    }
};

APP_TEST(TestBusyRing);

#include "test_busy_ring.moc"
