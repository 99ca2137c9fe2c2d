/*
 * Drives the in-window message banner through its life: fade in, display time, fade out, removal,
 * and replacement by another message. Time is virtual, so nothing moves until a test calls
 * Clock::advance, and each stage can be inspected at an exact moment. The current message is
 * shared between tests, which is why they run their banner to its end and cleanup() verifies that
 * none is left. Paint counters and window grabs check what the fade does to the page below, and
 * the last test saves screenshots of the banner with dialogs and sheets.
 */
#include "paint_counter.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/clock.h"
#include "core/log/debug_logger.h"
#include "core/theme/app_theme.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// QTest columns and QFETCH carry their values in the meta-type system, so the optional types must
// be declared to it first.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {
// deleteLater() only posts an event, which can still be waiting while a test function runs.
// Sending those events for all receivers makes the deletions happen now, so a QPointer can be
// checked for null.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QList<AppMessage *> bannersIn(LayerHost *host)
{
    // Without this, a banner that is already removed but still awaiting deletion would be counted.
    flushDeletes();
    return host->findChildren<AppMessage *>();
}

// The time the closing animation needs, with room for the last animation frame.
constexpr int closing = AppMessage::animationMs + 40;
} // namespace

class TestAppMessage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    void init()
    {
        TestEnv::reset();
        // Has to come before a test shows its message, so that the banner's timing follows
        // Clock::advance from the start.
        Clock::useVirtualTime();
        // Entries from earlier tests would otherwise satisfy the log checks in
        // withoutLayerHostOnlyLogs.
        DebugLogger::instance().clearRecentForTests();
    }

    void cleanup()
    {
        flushDeletes();
        // The test's window is a local and already gone here. A banner that is still current would
        // leak into the next test.
        QCOMPARE(AppMessage::current(), nullptr);
    }

    void secondMessageReplacesTheFirstAtOnce()
    {
        UiTestWindow w;
        showAppMessage(w.home, QStringLiteral("一つ目"));
        QPointer<AppMessage> first = AppMessage::current();
        showAppMessage(w.home, QStringLiteral("二つ目"));
        // No time has passed since the second call, so the first banner must not fade out in its
        // own time. It may still exist as an object, but then already marked as removed.
        QVERIFY(first.isNull() || first->isRemoved());
        const auto banners = bannersIn(w.host);
        QCOMPARE(banners.size(), 1);
        QCOMPARE(banners.first()->message(), QStringLiteral("二つ目"));
        QCOMPARE(banners.first(), AppMessage::current());
        QVERIFY(banners.first()->isVisible());
        // Holds only because bannersIn() has sent the deferred deletes above.
        QVERIFY(first.isNull());
        QCOMPARE(w.host->widgetsIn(LayerHost::Layer::AppMessage).size(), 2); // the box and its shadow
    }

    void staysForItsDuration_data()
    {
        QTest::addColumn<std::optional<QString>>("actionLabel");
        QTest::addColumn<std::optional<int>>("duration");
        QTest::addColumn<int>("expected");
        // A label alone raises the time from 4000 to 8000, even with no action to run. An explicit
        // duration wins in both cases.
        QTest::newRow("default") << std::optional<QString>() << std::optional<int>() << 4000;
        QTest::newRow("label without action")
            << std::optional<QString>(QStringLiteral("更新")) << std::optional<int>() << 8000;
        QTest::newRow("explicit") << std::optional<QString>() << std::optional<int>(2000) << 2000;
        QTest::newRow("explicit with label")
            << std::optional<QString>(QStringLiteral("更新")) << std::optional<int>(2000) << 2000;
    }
    void staysForItsDuration()
    {
        QFETCH(std::optional<QString>, actionLabel);
        QFETCH(std::optional<int>, duration);
        QFETCH(int, expected);
        UiTestWindow w;
        showAppMessage(w.home, QStringLiteral("新しいバージョンがあります"), actionLabel, duration);
        QPointer<AppMessage> banner = AppMessage::current();
        QVERIFY(banner);
        QCOMPARE(banner->displayDurationMs(), expected);
        QCOMPARE(banner->actionButton() != nullptr, actionLabel.has_value());

        // The display time counts from the call that shows the message, fade-in included. For 4000
        // the banner is still up at 3999 and starts to hide at 4000.
        Clock::advance(expected - 1);
        QVERIFY(!banner->isHiding());
        QCOMPARE(banner->animationValue(), 1.0);
        Clock::advance(1);
        QVERIFY(banner->isHiding());
        // A closing banner remains the current one until its animation is over; only then does
        // current() become null.
        QCOMPARE(AppMessage::current(), banner.data());
        Clock::advance(closing);
        QCOMPARE(AppMessage::current(), nullptr);
        QCOMPARE(bannersIn(w.host).size(), 0);
        QVERIFY(banner.isNull());
    }

    void fadesInInPlace()
    {
        UiTestWindow w;
        showAppMessage(w.home, QStringLiteral("保存しました"));
        AppMessage *banner = AppMessage::current();
        // In place from the start: 16 from both sides, 8 below the top.
        const QRect place(16, 8, w.host->width() - 32, banner->height());
        // The rectangle is compared at the start, halfway and after the end, since a banner that
        // slid in would differ in at least one of them. In a host 480 wide the box is 448 wide.
        QCOMPARE(banner->animationValue(), 0.0);
        QCOMPARE(banner->geometry(), place);
        Clock::advance(AppMessage::animationMs / 2);
        QVERIFY(banner->animationValue() > 0.0 && banner->animationValue() < 1.0);
        QCOMPARE(banner->geometry(), place);
        // Half the animation has already run, so another full length surely passes its end.
        Clock::advance(AppMessage::animationMs);
        QCOMPARE(banner->animationValue(), 1.0);
        QCOMPARE(banner->geometry(), place);
        // Lets the message run out, as cleanup() accepts no current one.
        Clock::advance(AppMessage::defaultDurationMs + closing);
    }

    // An animation frame repaints the banner's own rectangle only: the page under it gets no paint
    // event from the first frame to the last, in and out, and no offscreen effect renders it.
    void fadingRepaintsNothingBelowIt()
    {
        UiTestWindow w;
        auto *page = new QWidget;
        page->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(page);
        auto *under = new PlainLabel(QStringLiteral("バナーの下の文字"), page);
        layout->addWidget(under);
        layout->addStretch(1);
        // Counts the page's own paint events, and with watch() those of the label on it too.
        PaintCounter pagePaints(page);
        pagePaints.watch(under);
        w.navigator()->push(page, QStringLiteral("page"));
        QVERIFY(w.exposed());
        // The page's first painting must be over before the banner appears, or it could be
        // mistaken for a repaint caused by the fade. The wait uses real time, while the virtual
        // clock stands still.
        QTRY_VERIFY(pagePaints.paints > 0);

        showAppMessage(w.home, QStringLiteral("新しいバージョンがあります"), QStringLiteral("更新"));
        QPointer<AppMessage> banner = AppMessage::current();
        QVERIFY(banner->geometry().intersects(under->geometry().translated(under->mapTo(w.host, QPoint()))));
        for (QWidget *widget : w.host->findChildren<QWidget *>()) {
            QVERIFY2(!widget->graphicsEffect(), qPrintable(widget->objectName()));
        }
        QWidget *shadow = w.host->findChild<QWidget *>(QStringLiteral("appMessageShadow"));
        QVERIFY(shadow);
        // Frames are counted on the shadow widget, not on the box.
        PaintCounter bannerPaints(shadow);
        // The frame that shows it (the layers restack) may repaint the page; the fade's frames follow.
        QTRY_VERIFY(bannerPaints.paints > 0);
        // Runs the animation frame by frame until it ends; every frame paints the banner, none the page.
        auto fade = [&](double to) {
            // Drops what the page painted before this fade, such as the repaint when the banner
            // was put on top.
            pagePaints.paints = 0;
            int frames = 0;
            while (banner && banner->animationValue() != to) {
                // Taken before the clock moves, so the wait below is for a paint that belongs to
                // this step.
                const int before = bannerPaints.paints;
                Clock::advance(16);
                // The step that reaches the target leaves the loop uncounted, because the page may
                // repaint again once the fade is over. After a fade-out the banner may also be
                // deleted by now, hence the null check first.
                if (!banner || banner->animationValue() == to) {
                    break;
                }
                QTRY_VERIFY(bannerPaints.paints > before);
                // Means something only after the wait above, which has processed the events of
                // this frame; a paint of the page would have been counted by then.
                QCOMPARE(pagePaints.paints, 0);
                ++frames;
            }
            // Keeps the loop from passing without having checked anything. If animationMs were
            // 200, 200 / 16 gives 12, and at least 11 frames would be required.
            QVERIFY(frames >= AppMessage::animationMs / 16 - 1);
        };
        fade(1.0);
        // A failed QVERIFY inside the lambda returns from the lambda only, so the test has to ask
        // for the failure and stop by itself.
        if (QTest::currentTestFailed()) {
            return;
        }
        // Fully shown, the page under the shadow shows through again.
        QTRY_VERIFY(pagePaints.paints > 0);

        banner->dismiss();
        fade(0.0);
        if (QTest::currentTestFailed()) {
            return;
        }
        // At the end of the fade the banner is either deleted or hidden and marked as removed,
        // waiting for its deferred delete. The flush below settles the second case.
        QVERIFY(banner.isNull() || (banner->isHidden() && banner->isRemoved()));
        QCOMPARE(AppMessage::current(), nullptr);
        flushDeletes();
        QVERIFY(banner.isNull());
    }

    // While it fades, what shows around the box is the page as it is when the fade starts.
    void fadingShowsThePageBelowAsItIs()
    {
        UiTestWindow w;
        auto *page = new QWidget;
        page->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(new PlainLabel(QStringLiteral("バナーの下の文字"), TextStyle::TitleLarge));
        layout->addStretch(1);
        w.navigator()->push(page, QStringLiteral("page"));
        QVERIFY(w.exposed());
        // The reference for the comparison below, taken while no banner exists.
        const QImage without = w.window->grab().toImage();

        // Not yet faded in at all, the window looks as it did without the banner.
        showAppMessage(w.home, QStringLiteral("保存しました"));
        QPointer<AppMessage> banner = AppMessage::current();
        QCOMPARE(banner->animationValue(), 0.0);
        // The clock has not moved since the call, so the banner is there at value 0.0 and must not
        // alter a single pixel.
        QCOMPARE(w.window->grab().toImage(), without);

        Clock::advance(AppMessage::animationMs + 20);
        // The page turns red after the fade-in is over and before the fade-out starts. A picture
        // of the page kept from the fade-in would still have the old colour and fail below.
        QPalette changed = page->palette();
        changed.setColor(QPalette::Window, QColor(200, 30, 30));
        page->setPalette(changed);
        banner->dismiss();
        // One step into the closing, so the value lies strictly between 0 and 1 and the colours
        // are mixed.
        Clock::advance(16);
        QVERIFY(banner->animationValue() > 0.0 && banner->animationValue() < 1.0);
        // The corner of the shadow's rectangle, beyond the shadow itself, shows the page; the box
        // shows both the page and the banner's colour.
        QWidget *shadow = w.host->findChild<QWidget *>(QStringLiteral("appMessageShadow"));
        QVERIFY(shadow);
        const QImage fading = w.window->grab().toImage();
        QCOMPARE(fading.pixelColor(shadow->mapTo(w.window.get(), QPoint(1, 1))), QColor(200, 30, 30));
        // A point 4 pixels in from the box's left edge, at half its height. Mid-fade it can be
        // neither the plain red of the page nor the plain primary colour.
        const QColor box = fading.pixelColor(banner->mapTo(w.window.get(), QPoint(4, banner->height() / 2)));
        QVERIFY2(box != QColor(200, 30, 30) && box != QColor::fromRgba(ThemeColors::primary), qPrintable(box.name()));
        Clock::advance(closing);
        QVERIFY(banner.isNull() || banner->isRemoved());
    }

    void tapHidesIt()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        showAppMessage(w.home, QStringLiteral("保存しました"));
        AppMessage *banner = AppMessage::current();
        // Goes past the end of the fade-in, so the click meets a fully shown banner.
        Clock::advance(AppMessage::animationMs + 20);
        QTest::mouseClick(banner, Qt::LeftButton);
        QVERIFY(banner->isHiding());
        Clock::advance(closing);
        QCOMPARE(AppMessage::current(), nullptr);
        QCOMPARE(bannersIn(w.host).size(), 0);
    }

    void actionRunsOnceThenHides()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        int runs = 0;
        showAppMessage(w.home, QStringLiteral("新しいバージョンがあります"), QStringLiteral("更新"), std::nullopt,
                       [&runs] { ++runs; });
        AppMessage *banner = AppMessage::current();
        QCOMPARE(banner->actionButton()->text(), QStringLiteral("更新"));
        Clock::advance(AppMessage::animationMs + 20);
        // The clock does not move between the click and the checks, so the action must run and the
        // hiding must start within the click itself.
        banner->actionButton()->click();
        QCOMPARE(runs, 1);
        QVERIFY(banner->isHiding());
        // A second click while it closes does nothing more.
        banner->actionButton()->click();
        QCOMPARE(runs, 1);
        Clock::advance(closing);
        QCOMPARE(AppMessage::current(), nullptr);
        // Checked again after the closing, in case the end of the animation ran the action a
        // second time.
        QCOMPARE(runs, 1);
    }

    // The action may show the next message itself; that one stays.
    void actionShowingAMessageKeepsTheNewOne()
    {
        UiTestWindow w;
        showAppMessage(w.home, QStringLiteral("削除しました"), QStringLiteral("元に戻す"), std::nullopt,
                       [&w] { showAppMessage(w.home, QStringLiteral("元に戻しました")); });
        // The action replaces the banner while that banner's own click is still being handled. The
        // hiding that follows an action must then not touch the new message.
        AppMessage::current()->actionButton()->click();
        QCOMPARE(AppMessage::current()->message(), QStringLiteral("元に戻しました"));
        // Long enough for a closing animation to finish, had one been started on the new message
        // by mistake.
        Clock::advance(closing);
        QCOMPARE(AppMessage::current()->message(), QStringLiteral("元に戻しました"));
        QVERIFY(!AppMessage::current()->isHiding());
        // The new message has no label, so the default time is enough to end it.
        Clock::advance(AppMessage::defaultDurationMs + closing);
    }

    // A message replaced while it is closing must not take the new one with it.
    void replacedWhileClosingLeavesTheNewOne()
    {
        UiTestWindow w;
        showAppMessage(w.home, QStringLiteral("一つ目"));
        QPointer<AppMessage> first = AppMessage::current();
        Clock::advance(AppMessage::animationMs + 20);
        first->dismiss();
        // Leaves the first banner half closed, with the rest of its animation still to come when
        // the second one replaces it.
        Clock::advance(AppMessage::animationMs / 2);
        showAppMessage(w.home, QStringLiteral("二つ目"));
        AppMessage *second = AppMessage::current();
        // Runs well past the moment the first closing would have ended. If its end still cleared
        // the current message, the second one would be gone here.
        Clock::advance(closing * 2);
        QCOMPARE(AppMessage::current(), second);
        QVERIFY(second->isVisible());
        QVERIFY(!second->isHiding());
        QCOMPARE(bannersIn(w.host), QList<AppMessage *>({second}));
        Clock::advance(AppMessage::defaultDurationMs + closing);
    }

    // A banner deleted outright, not dismissed, takes its shadow along, even while it fades.
    void deletedMidFadeTakesItsShadowAlong()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        showAppMessage(w.home, QStringLiteral("保存しました"));
        Clock::advance(AppMessage::animationMs / 2);
        // Guarded by a QPointer, so that its deletion can be seen below.
        QPointer<QWidget> shadow = w.host->findChild<QWidget *>(QStringLiteral("appMessageShadow"));
        QVERIFY(shadow);
        delete AppMessage::current();
        // No deferred deletes are sent in between, so the shadow must go together with the
        // banner's destructor and not through deleteLater().
        QVERIFY(shadow.isNull());
        QVERIFY(w.host->widgetsIn(LayerHost::Layer::AppMessage).isEmpty());
        // The host places its layers again; nothing of the banner is left to place or paint.
        w.window->resize(w.window->width() + 40, w.window->height());
        // Covers the rest of the fade that was cut off, so a timer or animation that outlived the
        // banner would fire here.
        Clock::advance(AppMessage::animationMs);
        QVERIFY(w.host->findChildren<QWidget *>(QStringLiteral("appMessageShadow")).isEmpty());
    }

    void withoutLayerHostOnlyLogs()
    {
        // A bare widget with no LayerHost above it, so there is nowhere to put the banner; the
        // message text ends up in the log instead.
        QWidget lonely;
        showAppMessage(&lonely, QStringLiteral("保存しました"));
        QCOMPARE(AppMessage::current(), nullptr);
        QCOMPARE(DebugLogger::instance().recentForTests().last(),
                 QStringLiteral("通知メッセージを表示できませんでした（Overlay が無い）: 保存しました"));
        // A null widget is accepted too and takes the same path.
        showAppMessage(nullptr, QStringLiteral("x"));
        QVERIFY(DebugLogger::instance().loggedForTests(
            QStringLiteral("通知メッセージを表示できませんでした（Overlay が無い）: x")));
    }

    // Only the banner's own rectangle takes clicks; beside it they reach the page.
    void clicksBesideTheBannerReachThePage()
    {
        UiTestWindow w;
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *button = new QPushButton(QStringLiteral("押す"), page);
        // Tall enough to lie under the banner, which starts 8 below the top, and to be reachable
        // beside it.
        button->setMinimumHeight(120);
        layout->addWidget(button);
        layout->addStretch(1);
        w.navigator()->push(page, QStringLiteral("page"));
        QVERIFY(w.exposed());
        showAppMessage(w.home, QStringLiteral("<b>太字にならない</b>"));
        AppMessage *banner = AppMessage::current();
        Clock::advance(AppMessage::animationMs + 20);
        // The message holds tags on purpose; as plain text they are shown literally.
        QCOMPARE(banner->findChild<QLabel *>()->textFormat(), Qt::PlainText);

        QSignalSpy clicked(button, &QPushButton::clicked);
        // The box starts 16 from the side, so x = 6 is beside it but at its height. The host fills
        // the window without margins, so the banner's coordinates serve as window coordinates.
        const QPoint beside(6, banner->geometry().center().y());
        // Sent to the window and not to a widget, so that Qt itself picks the receiver. A click
        // aimed at the button directly would reach it even if something covered it.
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, beside);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(!banner->isHiding());
        QTest::mouseClick(w.window->windowHandle(), Qt::LeftButton, {}, banner->geometry().center());
        // Still 1: the banner took this click and the button below did not get it.
        QCOMPARE(clicked.count(), 1);
        QVERIFY(banner->isHiding());
        Clock::advance(closing);
    }

    void liesAboveDialogs()
    {
        UiTestWindow w;
        auto dialog =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        showAppMessage(w.home, QStringLiteral("保存しました"));
        Clock::advance(AppMessage::animationMs + 20);
        AppMessage *banner = AppMessage::current();
        // childAt() gives the topmost widget at that point, which may be the banner itself or a
        // child such as its label. With the dialog on top it would be neither.
        QWidget *atBanner = w.host->childAt(banner->geometry().center());
        QVERIFY(atBanner == banner || banner->isAncestorOf(atBanner));
        // The dialog has to be closed before its result can be awaited, as nobody is there to
        // press its button.
        w.host->findChild<InWindowDialog *>()->cancel();
        QCOMPARE(TestEnv::await(std::move(dialog)), InWindowDialog::Cancelled);
        Clock::advance(AppMessage::defaultDurationMs + closing);
    }

    void screenshots()
    {
        UiTestWindow w(QSize(420, 680));
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *bar = new TopBar(QStringLiteral("アカウント"), page);
        layout->addWidget(bar);
        auto *body = new QWidget(page);
        auto *bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(24, 16, 24, 24);
        bodyLayout->setSpacing(12);
        bodyLayout->addWidget(new PlainLabel(QStringLiteral("山田 太郎"), TextStyle::TitleLarge));
        bodyLayout->addWidget(new PlainLabel(QStringLiteral("taro@example.jp"), TextStyle::BodyMedium));
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("表示名"));
        bodyLayout->addWidget(edit);
        bodyLayout->addWidget(new PlainLabel(QStringLiteral("名前はチャットの参加者に表示されます。"),
                                             TextStyle::BodyLarge, PlainLabel::Wrap::WordWrap));
        bodyLayout->addWidget(makeButton(QStringLiteral("保存")));
        auto *disabled = makeButton(QStringLiteral("送信中…"));
        disabled->setEnabled(false);
        bodyLayout->addWidget(disabled);
        bodyLayout->addWidget(makeButton(QStringLiteral("サインアウト"), ButtonKind::Outlined));
        bodyLayout->addStretch(1);
        layout->addWidget(body, 1);
        w.navigator()->push(page, QStringLiteral("account"));
        QVERIFY(w.exposed());
        // The pill-shaped field needs a known height (see ThemeMetrics::textFieldHeight).
        QCOMPARE(edit->height(), ThemeMetrics::textFieldHeight);
        QCOMPARE(bar->height(), ThemeMetrics::appBarHeight);
        Screenshots::save(w.window.get(), QStringLiteral("ui_page_top_bar"));

        showAppMessage(w.home, QStringLiteral("保存しました"));
        Clock::advance(AppMessage::animationMs + 20);
        Screenshots::save(w.window.get(), QStringLiteral("ui_page_app_message"));

        auto confirm = InWindowDialog::confirm(w.home, QStringLiteral("アカウントの削除"),
                                               QStringLiteral("30日後にアカウントが削除されます。よろしいですか？"),
                                               QStringLiteral("削除する"), QStringLiteral("キャンセル"), true);
        // Only the fade-in of the earlier message has run, so this one replaces it while it is
        // still displayed, above the open dialog.
        showAppMessage(w.home, QStringLiteral("新しいバージョンがあります"), QStringLiteral("更新"));
        Clock::advance(AppMessage::animationMs + 20);
        Screenshots::save(w.window.get(), QStringLiteral("ui_dialog_and_app_message"));
        w.host->findChild<InWindowDialog *>()->cancel();
        // Cancelling counts as a refusal, so the result is false. The text input and the option
        // sheet below give an empty optional instead.
        QCOMPARE(TestEnv::await(std::move(confirm)), false);

        TextInputOptions options;
        options.title = QStringLiteral("ルーム作成");
        options.hint = QStringLiteral("ルーム名を入力");
        options.acceptLabel = QStringLiteral("作成");
        auto input = TextInputDialog::ask(w.home, options);
        Screenshots::save(w.window.get(), QStringLiteral("ui_text_input_dialog"));
        w.host->findChild<TextInputDialog *>()->cancel();
        QCOMPARE(TestEnv::await(std::move(input)), std::optional<QString>());

        auto sheet = OptionSheet::pick(w.home, QStringLiteral("並び順"),
                                       {{QStringLiteral("新しい順"), false, true},
                                        {QStringLiteral("名前順")},
                                        {QStringLiteral("ルームから退出"), true}});
        Screenshots::save(w.window.get(), QStringLiteral("ui_option_sheet"));
        w.host->findChild<OptionSheet *>()->cancel();
        QCOMPARE(TestEnv::await(std::move(sheet)), std::optional<int>());
        // The last message carries a label and so stays for the longer time; waiting only the
        // default time would leave it current and fail cleanup().
        Clock::advance(AppMessage::actionDurationMs + closing);
    }
};

APP_TEST(TestAppMessage);
#include "test_app_message.moc"
