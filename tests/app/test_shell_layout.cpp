#include "phone/phone_fixture.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/layout_walk.h"

#include "app/app_shell.h"
#include "app/app_shell_tab_bar.h"
#include "app/my_app.h"
#include "core/brand/app_variant.h"
#include "core/window/window_settings.h"
#include "onboarding/sip_onboarding_card.h"
#include "phone/home/sip_home_screen.h"
#include "platform/app_window.h"
#include "sip/sync/sync_status_center.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/app_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

AppShellServices quietServices()
{
    AppShellServices s;
    s.fetchChatUnreadCount = []() -> QCoro::Task<int> { co_return 0; };
    s.runAccountSync = []() -> QCoro::Task<> { co_return; };
    s.onAppResumed = [] {};
    return s;
}

void signIn(TestSession &session)
{
    session.signIn(QStringLiteral("token-7"), 7, QStringLiteral("山田"), QStringLiteral("yamada@example.jp"));
    session.session().authRevision().raise();
}

// The widget shown whole, in the window's coordinates; an empty text when it is, else why not.
QString notWhollySeen(QWidget *widget)
{
    if (!widget->isVisible()) {
        return QStringLiteral("hidden: ") + LayoutWalk::describe(widget);
    }
    const QRect full(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    return LayoutWalk::visiblePart(widget) == full ? QString() : QStringLiteral("cut: ") + LayoutWalk::describe(widget);
}

// The shell in a root window of that size, shown and settled.
bool showShell(MyApp &root, HubAccount &account, QSize size)
{
    root.resize(size);
    root.showHome(account, quietServices());
    root.show();
    const bool exposed = QTest::qWaitForWindowExposed(&root);
    PhoneFixture::settle();
    return exposed;
}

} // namespace

// The shell in the real root window: what a window of the default size shows of the phone, and
// what the narrowest window shows of the tab bar.
class TestShellLayout : public QObject {
    Q_OBJECT
    PhoneFixture f;

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        f.setUp(AppVariantId::sip);
        SyncStatusCenter::resetForTests();
        WindowSettings::resetForTests();
        SipHomeLogic::resetSharedForTests();
        SipOnboardingCard::resetDismissedForTests();
    }
    void cleanup()
    {
        SyncStatusCenter::resetForTests();
        SipHomeLogic::resetSharedForTests();
        AppWindow::attach(nullptr);
        AppWindow::setAvailableGeometryForTests(std::nullopt);
        f.tearDown();
    }

    // With the getting-started card shown, the whole dial pad and the call button are seen
    // without scrolling in a window of the default size: signed out (under the sign-in prompt),
    // signed in on the phone tab, and when a failed registration brings the card back.
    void dialPadAndCallButtonFitTheDefaultWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("failure");
        QTest::newRow("signed out") << false << false;
        QTest::newRow("signed out, registration failed") << false << true;
        QTest::newRow("signed in") << true << false;
        QTest::newRow("signed in, registration failed") << true << true;
    }
    void dialPadAndCallButtonFitTheDefaultWindow()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, failure);
        if (failure) {
            PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        }
        if (signedIn) {
            signIn(*f.session);
        }
        MyApp root;
        QVERIFY(showShell(root, f.session->account(), WindowSettings::singlePaneSize));
        if (signedIn) {
            root.shell()->controller()->selectTab(1);
            PhoneFixture::settle();
        }
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone);
        auto *card = phone->findChild<SipOnboardingCard *>();
        QVERIFY(card);
        if (failure) {
            f.registered();
            QTRY_VERIFY(!card->isVisible());
            f.push(FakeSipChannel::registrationEvent(QStringLiteral("FAILED"), QStringLiteral("Unauthorized"), 401));
        }
        QTRY_VERIFY(card->isVisible());
        QCOMPARE(phone->loginPrompt()->isVisible(), !signedIn);
        PhoneFixture::settle();
        Screenshots::save(&root, QStringLiteral("phone_with_card_%1%2")
                                     .arg(signedIn ? "signed_in" : "signed_out")
                                     .arg(failure ? "_failed" : ""));

        QStringList problems{notWhollySeen(phone->callButton())};
        for (const QString &digit : QStringList{"1", "2", "3", "*", "0", "#"}) {
            problems << notWhollySeen(phone->dialKey(digit));
        }
        // The card is seen whole too, its text to the end: signed out under the sign-in prompt, the
        // empty number field's band above the dial pad is theirs.
        problems << notWhollySeen(card);
        auto *description = card->findChild<QWidget *>(QStringLiteral("onboardingStepDescription"));
        QVERIFY(description);
        problems << notWhollySeen(description);
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(LayoutWalk::visiblePart(card).height() >= 40);
        // The card is cut (and scrolls) only when the dial pad has no room to spare: no blank band
        // lies between them while its text is cut.
        QWidget *panels = phone->findChild<QWidget *>(QStringLiteral("phonePanelsContent"));
        QWidget *body = phone->findChild<QWidget *>(QStringLiteral("dialerBody"));
        QVERIFY(panels && body);
        const int panelsCut = panels->height() - LayoutWalk::visiblePart(panels).height();
        const int spare = body->height() - body->sizeHint().height();
        QVERIFY2(panelsCut <= 0 || spare <= 0,
                 qPrintable(QStringLiteral("the panels are cut by %1 px while the dial pad has %2 px to spare")
                                .arg(panelsCut)
                                .arg(spare)));
        auto *dialer = qobject_cast<QAbstractScrollArea *>(
            phone->findChild<QWidget *>(QStringLiteral("dialerBody"))->parentWidget()->parentWidget());
        QVERIFY(dialer);
        QVERIFY(!dialer->verticalScrollBar()->isVisible());
    }

    // On a laptop's screen the window opens within the free area, its frame included, and the
    // whole phone screen is on it: the dial pad and the call button seen whole, signed out and
    // signed in; with the two-pane layout too.
    void phoneIsOnALaptopScreenAtStart_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("twoPane");
        const QList<std::pair<const char *, QRect>> screens{
            {"1366x768", QRect(0, 0, 1366, 768)},
            {"1366x768 with a panel", QRect(0, 0, 1366, 736)},
            {"1920x1080 at 150% with a panel", QRect(0, 32, 1280, 688)},
        };
        for (const auto &[name, available] : screens) {
            QTest::newRow(qPrintable(QStringLiteral("%1, signed out").arg(QLatin1String(name))))
                << available << false << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, signed in").arg(QLatin1String(name))))
                << available << true << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, two-pane").arg(QLatin1String(name))))
                << available << true << true;
        }
    }
    void phoneIsOnALaptopScreenAtStart()
    {
        QFETCH(QRect, available);
        QFETCH(bool, signedIn);
        QFETCH(bool, twoPane);
        if (signedIn) {
            signIn(*f.session);
        }
        AppWindow::setAvailableGeometryForTests(available);
        MyApp root;
        AppWindow::setFirstSize(&root, WindowSettings::singlePaneSize);
        AppWindow::attach(&root);
        root.showHome(f.session->account(), quietServices());
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        if (twoPane) {
            TestEnv::await(WindowSettings::saveTwoPane(true));
            TestEnv::await(AppWindow::setWindowSize(WindowSettings::twoPaneSize));
        }
        PhoneFixture::settle();
        if (signedIn && !twoPane) {
            root.shell()->controller()->selectTab(1);
            PhoneFixture::settle();
        }
        const QRect frame = root.frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("the window with its frame: %1,%2 %3x%4")
                                                           .arg(frame.x())
                                                           .arg(frame.y())
                                                           .arg(frame.width())
                                                           .arg(frame.height())));
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone);
        Screenshots::save(&root, QStringLiteral("phone_on_%1x%2_%3")
                                     .arg(available.width())
                                     .arg(available.height())
                                     .arg(twoPane    ? "two_pane"
                                          : signedIn ? "signed_in"
                                                     : "signed_out"));
        QStringList problems{notWhollySeen(phone->callButton())};
        for (const QString &digit : QStringList{"1", "2", "3", "*", "0", "#"}) {
            problems << notWhollySeen(phone->dialKey(digit));
        }
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // A typed number takes the empty field's band back from the card above: the number is shown
    // whole with the dial pad and the call button, the card scrolls where it has no room, and the
    // band is the card's again once the number is cleared.
    void typedNumberTakesItsRoomBack()
    {
        MyApp root;
        QVERIFY(showShell(root, f.session->account(), WindowSettings::singlePaneSize));
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone);
        auto *card = phone->findChild<SipOnboardingCard *>();
        QVERIFY(card && card->isVisible());
        QVERIFY(notWhollySeen(card).isEmpty());
        QTest::mouseClick(phone->dialKey(QStringLiteral("1")), Qt::LeftButton);
        QTest::mouseClick(phone->dialKey(QStringLiteral("2")), Qt::LeftButton);
        PhoneFixture::settle();
        QCOMPARE(phone->numberText(), QStringLiteral("12"));
        Screenshots::save(&root, QStringLiteral("phone_with_card_number_typed"));
        auto *number = phone->findChild<QWidget *>(QStringLiteral("dialNumber"));
        QVERIFY(number);
        QStringList problems{notWhollySeen(number), notWhollySeen(phone->callButton())};
        for (const QString &digit : QStringList{"1", "2", "3", "*", "0", "#"}) {
            problems << notWhollySeen(phone->dialKey(digit));
        }
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(LayoutWalk::visiblePart(card).height() >= 40);
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(phone, Qt::Key_Backspace);
        }
        PhoneFixture::settle();
        QCOMPARE(phone->numberText(), QString());
        QVERIFY2(notWhollySeen(card).isEmpty(), qPrintable(notWhollySeen(card)));
    }

    // During a sync and for the while its line stays after, the sync status line takes its own
    // room at the foot of the window: it lies over no control of the phone (the call button
    // above all) and takes none of their clicks; signed out and signed in alike.
    void syncStatusLineCoversNoControl_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void syncStatusLineCoversNoControl()
    {
        QFETCH(bool, signedIn);
        if (signedIn) {
            signIn(*f.session);
        }
        MyApp root;
        QVERIFY(showShell(root, f.session->account(), WindowSettings::singlePaneSize));
        if (signedIn) {
            root.shell()->controller()->selectTab(1);
            PhoneFixture::settle();
        }
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone);
        const QString label = QStringLiteral("組織配信SIPアカウント");
        LayoutWalk::Options options;
        options.scrollsByDesign = [](const QWidget *w) { return qobject_cast<const QAbstractScrollArea *>(w); };
        for (const bool running : {true, false}) {
            if (running) {
                SyncStatusCenter::begin(label);
            } else {
                SyncStatusCenter::end(label, true);
            }
            PhoneFixture::settle();
            SyncStatusBar *bar = nullptr;
            for (auto *b : root.shell()->findChildren<SyncStatusBar *>()) {
                if (b->isVisible() && b->height() > 0) {
                    bar = b;
                }
            }
            QVERIFY(bar);
            Screenshots::save(&root, QStringLiteral("shell_sync_%1_%2")
                                         .arg(signedIn ? "signed_in" : "signed_out", running ? "running" : "done"));
            QCOMPARE(LayoutWalk::lyingOver(phone->callButton(), LayoutWalk::visiblePart(phone->callButton())), nullptr);
            QVERIFY2(notWhollySeen(phone->callButton()).isEmpty(), qPrintable(notWhollySeen(phone->callButton())));
            QStringList covered;
            for (const QString &problem : LayoutWalk::problems(root.shell(), options)) {
                if (problem.startsWith(QLatin1String("covered by"))) {
                    covered << problem;
                }
            }
            QVERIFY2(covered.isEmpty(), qPrintable(covered.join(QLatin1Char('\n'))));
        }
    }

    // In the narrowest window the phone screen shows what its scroll area holds as it should be
    // laid out: every text as tall as its lines, nothing cut by its neighbours or lying over a
    // control, signed out and signed in.
    void phoneInTheNarrowestWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void phoneInTheNarrowestWindow()
    {
        QFETCH(bool, signedIn);
        if (signedIn) {
            signIn(*f.session);
        }
        MyApp root;
        QVERIFY(showShell(root, f.session->account(), WindowSettings::minimumSize));
        if (signedIn) {
            root.shell()->controller()->selectTab(1);
            PhoneFixture::settle();
        }
        QCOMPARE(root.size(), WindowSettings::minimumSize);
        SIPHomeScreen *phone = root.shell()->phoneScreen();
        QVERIFY(phone && phone->isVisible());
        Screenshots::save(&root, QStringLiteral("phone_360x640_%1").arg(signedIn ? "signed_in" : "signed_out"));
        LayoutWalk::Options options;
        options.insideScrollAreas = true;
        const QStringList problems = LayoutWalk::problems(phone, options);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // In the narrowest window the tab bar reads every tab whole and no page scrolls sideways,
    // whichever page is shown.
    void narrowestWindowShowsWholeTabs_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("tab");
        for (const int variant : {int(AppVariantId::sip), int(AppVariantId::chat)}) {
            for (const int tab : {0, 1, 2}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, tab %2").arg(variant ? "chat" : "sip").arg(tab)))
                    << variant << tab;
            }
        }
    }
    void narrowestWindowShowsWholeTabs()
    {
        QFETCH(int, variant);
        QFETCH(int, tab);
        AppVariant::setCurrentForTests(static_cast<AppVariantId>(variant));
        signIn(*f.session);
        MyApp root;
        root.resize(WindowSettings::singlePaneSize);
        AppShellServices services = quietServices();
        // The widest badge.
        services.fetchChatUnreadCount = []() -> QCoro::Task<int> { co_return 120; };
        root.showHome(f.session->account(), services);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        PhoneFixture::settle();
        root.resize(QSize(300, 400));
        QCOMPARE(root.size(), WindowSettings::minimumSize);
        root.shell()->controller()->selectTab(tab);
        PhoneFixture::settle();
        AppShellTabBar *bar = root.shell()->tabBar();
        QVERIFY(bar);
        QCOMPARE(bar->badgeText(), QStringLiteral("99+"));
        Screenshots::save(&root, QStringLiteral("shell_narrowest_%1_tab%2").arg(variant ? "chat" : "sip").arg(tab));
        for (const int index : {0, 1, 2}) {
            QToolButton *segment = bar->segmentButton(index);
            QVERIFY(segment);
            QVERIFY2(segment->width() >= segment->sizeHint().width(), qPrintable(segment->text()));
            QVERIFY2(notWhollySeen(segment).isEmpty(), qPrintable(notWhollySeen(segment)));
        }
        for (auto *area : root.findChildren<QAbstractScrollArea *>()) {
            if (area->isVisible()) {
                QVERIFY2(!area->horizontalScrollBar()->isVisible(), qPrintable(LayoutWalk::describe(area)));
            }
        }
        // Every text of the page is as tall as its lines.
        LayoutWalk::Options options;
        options.scrollsByDesign = [](const QWidget *w) { return qobject_cast<const QAbstractScrollArea *>(w); };
        const QStringList problems = LayoutWalk::problems(root.shell(), options);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

APP_TEST(TestShellLayout);
#include "test_shell_layout.moc"
