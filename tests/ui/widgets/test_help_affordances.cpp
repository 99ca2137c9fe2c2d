/*
 * Tests the pixel size used for decoding pictures, the help controls that open guide pages, the
 * credit dialog and the account picture button. The link tests give UrlLauncher an opener that
 * stays inside the process, act on a widget, drain the event loop and then read the list of opened
 * URLs. The picture tests serve an answer from a FakeHub and wait for pictureLoadFinished before
 * they look at the icon. The brand is process-wide state: a case sets it before it builds its
 * widgets, and cleanup() clears it.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"

#include "base/clock.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"
#include "ui/widgets/account_avatar_button.h"
#include "ui/widgets/credit_over_dialog.h"
#include "ui/widgets/decode_pixels_for.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/open_guide_url.h"
#include "ui/widgets/setting_help_icon.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// Encodes a one-colour picture in memory. The buffer writes straight into bytes, so the array is
// complete once save() returns. The default size is not square, unlike the 24x24 icon it ends up
// in.
QByteArray pngOf(const QColor &color, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The fixed ratio of 1.0 asks for device pixels equal to the logical size whatever the screen's
// scale, so fixed pixel positions and whole-image comparisons hold on a scaled display too.
QImage iconImage(const QAbstractButton *button) { return button->icon().pixmap(QSize(24, 24), 1.0).toImage(); }
} // namespace

class TestDecodePixels : public QObject {
    Q_OBJECT
private slots:
    void ratios_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("pixels");
        QTest::newRow("80 at 1") << 80.0 << 1.0 << 80;
        QTest::newRow("80 at 1.5") << 80.0 << 1.5 << 120;
        QTest::newRow("80 at 1.25") << 80.0 << 1.25 << 100;
        QTest::newRow("32 at 1.75") << 32.0 << 1.75 << 56;
        QTest::newRow("2000 at 3 clamps") << 2000.0 << 3.0 << 4096;
        // 0.3 reaches 1 by rounding up alone; the zero row after it needs the lower limit, as 0 *
        // 2 stays 0.
        QTest::newRow("below 1") << 0.3 << 1.0 << 1;
        QTest::newRow("zero") << 0.0 << 2.0 << 1;
        QTest::newRow("rounds up") << 33.0 << 1.5 << 50;
        // In double arithmetic 100 * 1.1 comes out slightly above 110, so a plain round-up would
        // give 111. The calculation has to absorb that error.
        QTest::newRow("no float creep") << 100.0 << 1.1 << 110;
    }
    void ratios()
    {
        QFETCH(double, size);
        QFETCH(double, ratio);
        QFETCH(int, pixels);
        QCOMPARE(decodePixelsForRatio(ratio, size), pixels);
    }

    // A null widget is expected to leave 80 as it is, as ratio 1 would. For a real widget the
    // expected value is worked out from its own ratio, so the test also holds on a scaled screen.
    void contextRatio()
    {
        QCOMPARE(decodePixelsFor(nullptr, 80), 80);
        QWidget w;
        QCOMPARE(decodePixelsFor(&w, 32), qCeil(32 * w.devicePixelRatioF()));
    }
};

// The brand columns hold a BrandId as an int, cast back in the test: 0 has guide pages, while for
// 1 Brand::guideUrl() gives no URL.
class TestHelpAffordances : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        // Lets the long-press case step to the exact millisecond with Clock::advance() instead of
        // waiting in real time.
        Clock::useVirtualTime();
    }
    void init()
    {
        TestEnv::reset();
        // Runs before each data row, so a case may put in its own opener without affecting the
        // next one. UrlLauncher records the URL whatever the opener does with it.
        UrlLauncher::setOpenerForTests([](const QUrl &) { return true; });
    }
    void cleanup() { Brand::setCurrentForTests(std::nullopt); }

    // The logged column is the complete log expected: nothing when the page opens, and a
    // differently worded line for a false answer and for an exception.
    void openGuideUrlLogsFailures_data()
    {
        QTest::addColumn<int>("launcher"); // 0 opens, 1 answers false, 2 throws
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("opens") << 0 << QStringList();
        QTest::newRow("false") << 1
                               << QStringList{
                                      "openGuideUrl: launchUrl returned false (https://example.com/guide/usage)"};
        QTest::newRow("throws")
            << 2 << QStringList{"openGuideUrl failed (https://example.com/guide/usage)  ERROR: Exception: no browser"};
    }
    void openGuideUrlLogsFailures()
    {
        QFETCH(int, launcher);
        QFETCH(QStringList, logged);
        UrlLauncher::setOpenerForTests([launcher](const QUrl &) -> bool {
            if (launcher == 2) {
                throw AppException("no browser");
            }
            return launcher == 0;
        });
        // The whole recent log is compared below, so lines left from the set-up have to go first.
        DebugLogger::instance().clearRecentForTests();
        // Returns normally in the throwing row too: the opener's exception ends as a log line and
        // does not reach the caller.
        TestEnv::await(openGuideUrl("https://example.com/guide/usage"));
        QCOMPARE(UrlLauncher::openedForTests(), QList<QUrl>{QUrl("https://example.com/guide/usage")});
        QCOMPARE(DebugLogger::instance().recentForTests(), logged);
    }

    // Title-bar help button: only the fernio brand has guide pages.
    void guideHelpButtonUnderBothBrands_data()
    {
        QTest::addColumn<int>("brand");
        QTest::newRow("fernio") << 0;
        QTest::newRow("corvadial") << 1;
    }
    // The button shares a row with a stretching label, without margins or spacing, so the label's
    // x is exactly the width the button takes up.
    void guideHelpButtonUnderBothBrands()
    {
        QFETCH(int, brand);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        const auto url = Brand::guideUrl("/guide/sip-sync#personal");
        QWidget bar;
        auto *layout = new QHBoxLayout(&bar);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *button = new GuideHelpButton(url, "使い方ガイドを開く", &bar);
        layout->addWidget(button);
        auto *rest = new QLabel("x", &bar);
        layout->addWidget(rest, 1);
        bar.resize(300, 48);
        bar.show();
        button->show(); // a parent that shows it explicitly does not make it appear
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        if (brand == 0) {
            QVERIFY(button->isVisible());
            QCOMPARE(button->toolTip(), QString("使い方ガイドを開く"));
            QVERIFY(button->width() > 0);
            QTest::mouseClick(button, Qt::LeftButton);
            // The opening may finish in the event loop, so the record is read after the events are
            // drained.
            TestEnv::drainEvents();
            QCOMPARE(UrlLauncher::openedForTests(),
                     QList<QUrl>{QUrl(Brand::webBaseUrl() + "/guide/sip-sync#personal")});
        } else {
            QVERIFY(!url);
            QVERIFY(!button->isVisible());
            QCOMPARE(button->sizeHint(), QSize(0, 0));
            QCOMPARE(rest->x(), 0); // takes no space
            QVERIFY(UrlLauncher::openedForTests().isEmpty());
        }
    }

    void settingHelpIconUnderBothBrands_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<int>("size");
        QTest::newRow("fernio, settings") << 0 << 18;
        QTest::newRow("fernio, onboarding") << 0 << 16;
        QTest::newRow("corvadial, settings") << 1 << 18;
    }
    void settingHelpIconUnderBothBrands()
    {
        QFETCH(int, brand);
        QFETCH(int, size);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        const auto url = Brand::guideUrl("/guide/ai-agent");
        SettingHelpIcon icon("AI の設定について", url, size);
        icon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&icon));
        QCOMPARE(icon.toolTip(), QString("AI の設定について"));
        QCOMPARE(icon.isTappable(), brand == 0);
        // A tappable icon is 4 larger than its nominal size in both directions: 18 becomes 22x22
        // for brand 0 and stays 18x18 for brand 1, which has nothing to open.
        const int side = brand == 0 ? size + 4 : size;
        QCOMPARE(icon.size(), QSize(side, side));

        QTest::mouseClick(&icon, Qt::LeftButton, {}, icon.rect().center());
        TestEnv::drainEvents();
        if (brand == 0) {
            // The URL may be dereferenced in this branch; for brand 1 it is empty.
            QCOMPARE(UrlLauncher::openedForTests(), QList<QUrl>{QUrl(*url)});
            // The corner lies outside the round tap area.
            QTest::mouseClick(&icon, Qt::LeftButton, {}, QPoint(1, 1));
            TestEnv::drainEvents();
            // Still the one opening from the click in the centre.
            QCOMPARE(UrlLauncher::openedForTests().size(), 1);
        } else {
            QVERIFY(UrlLauncher::openedForTests().isEmpty());
        }
    }

    // Both brands are run because the tooltip has to come up whether or not the icon can be
    // tapped.
    void longPressShowsTheTooltipWithoutOpening_data()
    {
        QTest::addColumn<int>("brand");
        QTest::newRow("fernio") << 0;
        QTest::newRow("corvadial") << 1;
    }
    void longPressShowsTheTooltipWithoutOpening()
    {
        QFETCH(int, brand);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        SettingHelpIcon icon("同期について", Brand::guideUrl("/guide/sip-sync"), 18);
        icon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&icon));
        QSignalSpy shown(&icon, &SettingHelpIcon::tooltipShown);
        QTest::mousePress(&icon, Qt::LeftButton, {}, icon.rect().center());
        // Stops one millisecond short of the limit, then crosses it, which pins the limit from
        // both sides.
        Clock::advance(SettingHelpIcon::longPressMs - 1);
        QCOMPARE(shown.count(), 0);
        Clock::advance(1);
        QCOMPARE(shown.count(), 1);
        // For brand 0 this release would otherwise complete a tap and open the guide.
        QTest::mouseRelease(&icon, Qt::LeftButton, {}, icon.rect().center());
        TestEnv::drainEvents();
        QVERIFY(UrlLauncher::openedForTests().isEmpty());
    }

    void creditOverDialogHasOnlyClose()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        const int depth = w.navigator()->depth();
        // The task ends when the dialog closes, so it is kept and awaited after the click;
        // awaiting it here would leave nobody to press the button.
        auto task = showCreditOverDialog(w.home);
        TestEnv::drainEvents();
        auto *dialog = w.host->findChild<InWindowDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->buttonCount(), 1);
        QCOMPARE(dialog->button(0)->text(), QString("閉じる"));
        const auto labels = dialog->findChildren<PlainLabel *>();
        QStringList texts;
        for (auto *l : labels) {
            texts << l->text();
        }
        QVERIFY(texts.contains("与信枠の上限に達しています"));
        QVERIFY(texts.contains("ご利用が与信枠の上限に達しているため発信できません。継続のご利用には、運営へのお問い合"
                               "わせ（与信枠の引き上げ）が必要です。"));
        Screenshots::save(w.window.get(), "credit_over_dialog");
        QTest::mouseClick(dialog->button(0), Qt::LeftButton);
        TestEnv::await(std::move(task));
        QCOMPARE(w.navigator()->depth(), depth);
        QCOMPARE(w.navigator()->topPage(), w.home);
    }
};

// The account button against the fake hub: the picture is fetched without credentials.
class TestAccountAvatarButton : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHub> m_hub;
    // Made from the hub's base URL, so the hub has to be started first.
    std::optional<TestSession> m_session;

private slots:
    void init()
    {
        TestEnv::reset();
        m_hub = std::make_unique<FakeHub>();
        QVERIFY(m_hub->start());
        m_session.emplace(m_hub->baseUrl());
    }
    void cleanup()
    {
        m_hub.reset();
        m_session.reset();
        Brand::setCurrentForTests(std::nullopt);
    }

    // Signing in first gives the test its point: there is a token that could be sent along, and
    // the picture request must still carry neither an Authorization nor a Cookie header.
    void pictureFetchedWithoutCredentialsAndCutRound()
    {
        m_session->signIn(QString("secret-token"), 7);
        m_hub->on("GET", "/api/profile/avatar/7").reply(200, pngOf(Qt::red), {{"Content-Type", "image/png"}});
        // Construction alone starts the fetch. Its end is reported later from the event loop, so a
        // spy connected right afterwards still catches it.
        AccountAvatarButton button(m_hub->url("/api/profile/avatar/7").toString(), {});
        QSignalSpy done(&button, &AccountAvatarButton::pictureLoadFinished);
        QVERIFY(done.wait(5000));
        QVERIFY(button.showsPicture());
        const auto r = m_hub->lastRequest();
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.hasHeader("Cookie"));
        const QImage shown = iconImage(&button);
        QCOMPARE(shown.size(), QSize(24, 24));
        QCOMPARE(QColor(shown.pixel(12, 12)), QColor(Qt::red));
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0); // outside the circle
    }

    // The 404 row carries a valid picture, so the status has to decide there; in the last row the
    // status is fine and the decoding has to fail.
    void failedPictureShowsTheGenericIcon_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404") << 404 << pngOf(Qt::red);
        QTest::newRow("500") << 500 << QByteArray("{}");
        QTest::newRow("not an image") << 200 << QByteArray("<html>nope</html>");
    }
    void failedPictureShowsTheGenericIcon()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_hub->on("GET", "/api/profile/avatar/7").reply(status, body);
        // Has no URL and so serves as the reference for the icon a failed fetch must fall back to.
        AccountAvatarButton generic(std::nullopt, {});
        AccountAvatarButton button(m_hub->url("/api/profile/avatar/7").toString(), {});
        QSignalSpy done(&button, &AccountAvatarButton::pictureLoadFinished);
        QVERIFY(done.wait(5000));
        QVERIFY(!button.showsPicture());
        QCOMPARE(iconImage(&button), iconImage(&generic));
    }

    // A QString column cannot hold an absent optional, so a marker text stands for it and becomes
    // nullopt in the test.
    void noUrlFetchesNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("absent") << "<none>";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "   ";
    }
    void noUrlFetchesNothing()
    {
        QFETCH(QString, url);
        AccountAvatarButton button(url == "<none>" ? std::nullopt : std::optional<QString>(url), {});
        // Gives a request time to arrive; counting at once would pass even with one on its way.
        QVERIFY(m_hub->quietFor());
        QVERIFY(!button.showsPicture());
        QVERIFY(!button.icon().isNull());
        QCOMPARE(m_hub->requestCount(), 0);
    }

    void tooltipAndPress_data()
    {
        QTest::addColumn<int>("brand");
        QTest::addColumn<QString>("label");
        QTest::newRow("fernio") << 0 << "Fernio ユーザー";
        QTest::newRow("corvadial") << 1 << "こるばでぃ ユーザー";
    }
    void tooltipAndPress()
    {
        QFETCH(int, brand);
        QFETCH(QString, label);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        int pressed = 0;
        // Built after the brand is set, as the tooltip depends on it. The callback refers to
        // pressed, which is declared first and so outlives the button.
        AccountAvatarButton button(std::nullopt, [&pressed] { ++pressed; });
        QCOMPARE(button.toolTip(), label);
        QCOMPARE(button.size(), QSize(24, 24));
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
    }
};

APP_TEST(TestDecodePixels);
APP_TEST(TestHelpAffordances);
APP_TEST(TestAccountAvatarButton);

#include "test_help_affordances.moc"
