#include "test_env.h"
#include "test_registry.h"
#include "ui_test_window.h"

#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/plain_label.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
// The widget that a click at pos (in host coordinates) reaches: the deepest visible child there.
QWidget *hit(LayerHost *host, QPoint pos)
{
    QWidget *w = host->childAt(pos);
    return w ? w : host;
}

bool isInside(const QWidget *w, const QWidget *container) { return w == container || container->isAncestorOf(w); }

QWidget *strip(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    w->setAutoFillBackground(true);
    return w;
}

// A rectangle across the top of the host, like the banners.
QRect topStrip(const QRect &host, QWidget *) { return QRect(host.x() + 16, host.y() + 8, host.width() - 32, 48); }
} // namespace

class TestLayerHost : public QObject {
    Q_OBJECT
private slots:
    void layersStackInTheirOrder()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        LayerHost *host = w.host;
        const QPoint bannerPoint(100, 30);
        const QPoint middle = host->rect().center();

        auto dialogTask =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        auto *dialog = host->findChild<InWindowDialog *>();
        QVERIFY(isInside(hit(host, bannerPoint), dialog));

        // The app message lies above the dialog, on its own rectangle only.
        QWidget *message = strip(QStringLiteral("message"));
        host->addToLayer(LayerHost::Layer::AppMessage, message, topStrip);
        message->show();
        QVERIFY(isInside(hit(host, bannerPoint), message));
        QVERIFY(isInside(hit(host, middle), dialog));

        // The room-call banner lies above the message, the incoming-call overlay above everything.
        QWidget *callBanner = strip(QStringLiteral("callBanner"));
        host->setRoomCallBanner(callBanner, topStrip);
        callBanner->show();
        QVERIFY(isInside(hit(host, bannerPoint), callBanner));
        QWidget *incoming = strip(QStringLiteral("incoming"));
        host->setIncomingCallOverlay(incoming);
        incoming->show();
        QVERIFY(isInside(hit(host, bannerPoint), incoming));
        QVERIFY(isInside(hit(host, middle), incoming));

        // Added later to a lower layer still stays below the call layers.
        QWidget *second = strip(QStringLiteral("second"));
        host->addToLayer(LayerHost::Layer::AppMessage, second, topStrip);
        second->show();
        incoming->hide();
        QVERIFY(isInside(hit(host, bannerPoint), callBanner));

        QCOMPARE(host->widgetsIn(LayerHost::Layer::AppMessage), QList<QWidget *>({message, second}));
        QCOMPARE(host->roomCallBanner(), callBanner);
        QCOMPARE(host->incomingCallOverlay(), incoming);
        dialog->cancel();
        QCOMPARE(TestEnv::await(std::move(dialogTask)), InWindowDialog::Cancelled);
    }

    // A hidden call overlay lets a real click through the window reach the page below it; a shown
    // one takes it.
    void hiddenOverlayLetsClicksThrough()
    {
        UiTestWindow w;
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *button = new QPushButton(QStringLiteral("押す"), page);
        button->setMinimumHeight(200);
        layout->addWidget(button);
        w.navigator()->push(page, QStringLiteral("page"));
        QWidget *overlay = strip(QStringLiteral("incoming"));
        w.host->setIncomingCallOverlay(overlay);
        overlay->hide();
        QVERIFY(w.exposed());

        QSignalSpy clicked(button, &QPushButton::clicked);
        const QPoint inWindow = button->mapTo(w.window.get(), button->rect().center());
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, inWindow);
        QCOMPARE(clicked.count(), 1);

        overlay->show();
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, inWindow);
        QCOMPARE(clicked.count(), 1);
    }

    void layerWidgetsFollowTheHostSize()
    {
        UiTestWindow w;
        QWidget *overlay = strip(QStringLiteral("incoming"));
        w.host->setIncomingCallOverlay(overlay);
        QWidget *banner = strip(QStringLiteral("banner"));
        w.host->setRoomCallBanner(banner, topStrip);
        w.window->resize(700, 500);
        QCOMPARE(overlay->geometry(), w.host->rect());
        QCOMPARE(banner->geometry(), QRect(16, 8, w.host->width() - 32, 48));
        QCOMPARE(w.navigator()->geometry(), w.host->rect());
    }

    void replacingACallLayerDeletesTheOldOne()
    {
        UiTestWindow w;
        QPointer<QWidget> first = strip(QStringLiteral("a"));
        w.host->setRoomCallBanner(first);
        w.host->setRoomCallBanner(strip(QStringLiteral("b")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        QCOMPARE(w.host->widgetsIn(LayerHost::Layer::RoomCallBanner).size(), 1);
    }

    void hostIsFoundFromAnyWidgetOfTheWindow()
    {
        UiTestWindow w;
        QCOMPARE(LayerHost::of(w.home), w.host);
        QCOMPARE(LayerHost::of(w.window.get()), w.host);
        QWidget lonely;
        QCOMPARE(LayerHost::of(&lonely), nullptr);
        QCOMPARE(LayerHost::of(nullptr), nullptr);
    }

    void plainLabelNeverRendersRichText()
    {
        PlainLabel label(QStringLiteral("<img src=\"x\"><a href=\"https://example.invalid\">リンク</a>"));
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QVERIFY(!label.openExternalLinks());
        PlainLabel wrapped(QStringLiteral("長い文章"), PlainLabel::Wrap::WordWrap);
        QVERIFY(wrapped.wordWrap());
    }
};

APP_TEST(TestLayerHost);
#include "test_layer_host.moc"
