/*
 * Drives the root window with mouse clicks and key presses to check the two call layers that lie
 * over its pages: the incoming call overlay and the room call banner. A test changes the static
 * call state through IncomingCallUiState or RoomCallUiState, and then looks at the widgets in the
 * window's layer host to see whether they followed. That state belongs to no window, so it is
 * reset before and after each test. The session made in init has to exist before a window is built
 * on its account. The last slot saves pictures for the eye instead of comparing values.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "app/app_shell.h"
#include "app/incoming_call_overlay.h"
#include "app/my_app.h"
#include "app/room_call_banner.h"
#include "core/window/show_call_screen_request.h"
#include "core/window/window_settings.h"
#include "phone/incoming/incoming_call_screen.h"
#include "sip/call_ui_state.h"
#include "ui/app_style.h"
#include "ui/elided_label.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
// A caller with a quoted display name in front of the SIP address. The address without one, used
// further down, is expected to show its user part: 305 for sip:305@pbx.
const QString taro = QStringLiteral("\"山田 太郎\" <sip:201@pbx.example.jp>");

// The root window, shown at a phone-like size with the shell as its first page.
struct Root {
    // Held by value, so the window and its layers are gone when the test body ends, before cleanup
    // destroys the session whose account they were given.
    MyApp app;
    // Waits until the window is exposed because clickAt sends its events to windowHandle(), which
    // is null until the native window exists.
    explicit Root(HubAccount &account, QSize size = QSize(430, 780))
    {
        app.resize(size);
        app.showHome(account, {});
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        TestEnv::drainEvents();
    }
    LayerHost *host() const { return app.layerHost(); }
    // Looked up afresh on each call. The cast gives null if the layer holds a widget of another
    // type.
    IncomingCallOverlay *overlay() const { return qobject_cast<IncomingCallOverlay *>(host()->incomingCallOverlay()); }
    RoomCallBanner *banner() const { return qobject_cast<RoomCallBanner *>(host()->roomCallBanner()); }
    // A real click through the window at a point of the widget.
    void clickAt(QWidget *widget, QPoint at = {}) const
    {
        // A null point means the centre, so the corner (0, 0) cannot be asked for. The click goes
        // to the window and not to the widget, so Qt delivers it to whatever lies on top there;
        // this is what lets a test notice that a widget is covered.
        const QPoint point = widget->mapTo(&app, at.isNull() ? widget->rect().center() : at);
        QTest::mouseClick(app.windowHandle(), Qt::LeftButton, {}, point);
    }
};

// A widget that counts how often it is asked for its size.
class SizeProbe : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override
    {
        // Counted in a const method, hence the mutable field. Only the height of 60 shows up in
        // the placement expected below; the width of 300 does not.
        ++asked;
        return {300, 60};
    }
    mutable int asked = 0;
};

// The revision is raised after the sign-in, so whatever reacts to it already finds the new user.
void signIn(TestSession &session)
{
    session.signIn(QStringLiteral("token-7"), 7, QStringLiteral("山田"), QStringLiteral("yamada@example.jp"));
    session.session().authRevision().raise();
}
} // namespace

// Qt Test runs the private slots in the order of their declaration, with init and cleanup around
// each one and around each data row of bannerTexts. The session is optional so that it can be
// built anew every time.
class TestCallLayers : public QObject {
    Q_OBJECT
    std::optional<TestSession> session;

private slots:
    void init()
    {
        TestEnv::reset();
        session.emplace();
        WindowSettings::resetForTests();
        resetCallUiStateForTests();
    }
    void cleanup()
    {
        // Stored actions capture locals of the test by reference, and those no longer exist here,
        // so the call state is reset before anything else is torn down.
        resetCallUiStateForTests();
        session.reset();
    }

    void layersSitAboveEveryPageAndDialog()
    {
        Root root(session->account());
        // Comparing with a list of one widget also fails on a stray second widget in the layer.
        // Both widgets exist from the start and are merely hidden while there is no call.
        QCOMPARE(root.host()->widgetsIn(LayerHost::Layer::IncomingCall), QList<QWidget *>{root.overlay()});
        QCOMPARE(root.host()->widgetsIn(LayerHost::Layer::RoomCallBanner), QList<QWidget *>{root.banner()});
        QVERIFY(root.overlay()->isHidden());
        QVERIFY(root.banner()->isHidden());
    }

    // While an incoming call is shown, the dialog beneath gets no click and no key; the screen's
    // buttons run the actions stored with the call.
    void incomingCallCoversAnOpenDialog()
    {
        Root root(session->account());
        // The result is kept and awaited at the end, where it gives the index of the pressed
        // button: 0 for the first, 1 for the second.
        auto dialog =
            InWindowDialog::showMessage(root.app.navigator(), QStringLiteral("確認"), QStringLiteral("保存しますか"),
                                        {QStringLiteral("いいえ"), QStringLiteral("はい")});
        auto *shown = root.host()->findChild<InWindowDialog *>();
        QVERIFY(shown);
        TestEnv::drainEvents();
        QPushButton *yes = shown->button(1);
        QSignalSpy yesClicks(yes, &QPushButton::clicked);

        int answered = 0;
        int declined = 0;
        IncomingCallUiState::show(
            taro, [&] { ++answered; }, [&] { ++declined; });
        IncomingCallScreen *screen = root.overlay()->screen();
        QVERIFY(screen);
        QCOMPARE(root.overlay()->geometry(), root.host()->rect());
        QVERIFY(screen->isVisible());

        // A click where the dialog's button is, and keys, reach the incoming call screen only.
        root.clickAt(yes);
        QTest::keyClick(root.app.windowHandle(), Qt::Key_Escape);
        QTest::keyClick(root.app.windowHandle(), Qt::Key_Return);
        TestEnv::drainEvents();
        QCOMPARE(yesClicks.count(), 0);
        QVERIFY(root.host()->findChild<InWindowDialog *>() == shown && shown->isVisible());
        // Neither Escape nor Return may decline or answer the call.
        QCOMPARE(answered + declined, 0);
        // Keys sent to the window go to the focus widget, so focus must have moved from the dialog
        // into the call screen.
        QVERIFY(screen->isAncestorOf(QApplication::focusWidget()));

        // Running an action does not take the screen down by itself: the decline button can still
        // be clicked after the answer. Only clear() hides the overlay.
        root.clickAt(screen->answerButton());
        QCOMPARE(answered, 1);
        root.clickAt(screen->declineButton());
        QCOMPARE(declined, 1);

        // Cleared: the overlay lets everything through again.
        IncomingCallUiState::clear();
        // Checked without draining events, so the overlay has to hide within clear() itself.
        QVERIFY(root.overlay()->isHidden());
        root.clickAt(yes);
        QCOMPARE(yesClicks.count(), 1);
        QCOMPARE(TestEnv::await(std::move(dialog)), 1);
    }

    // The call ended a moment ago: the engine forgot its actions, and a tap that still reaches
    // the screen does nothing.
    void answerAfterClearDoesNothing()
    {
        Root root(session->account());
        int answered = 0;
        int declined = 0;
        IncomingCallUiState::show(
            taro, [&] { ++answered; }, [&] { ++declined; });
        // A QPointer turns null when its object is deleted, which lets the test tell a screen that
        // is still alive from one the overlay has merely let go of.
        QPointer<IncomingCallScreen> screen = root.overlay()->screen();
        QVERIFY(screen);
        IncomingCallUiState::clear();
        QVERIFY(screen); // not yet deleted
        // Uses click() on the button, since a click through the window would not reach a hidden
        // overlay.
        screen->answerButton()->click();
        screen->declineButton()->click();
        QCOMPARE(answered, 0);
        QCOMPARE(declined, 0);
        QVERIFY(!root.overlay()->screen());

        // A new call shows a new screen with the new caller and the new actions.
        IncomingCallUiState::show(QStringLiteral("<sip:305@pbx>"), [&] { answered += 10; }, {});
        QVERIFY(root.overlay()->screen());
        QCOMPARE(root.overlay()->screen()->caller().name, QStringLiteral("305"));
        root.overlay()->screen()->answerButton()->click();
        QCOMPARE(answered, 10);
        root.overlay()->screen()->declineButton()->click(); // none stored: nothing
    }

    // An answer that clears the call state from inside its own tap (as the phone screen's does).
    void anActionMayClearTheStateItCameFrom()
    {
        Root root(session->account());
        int answered = 0;
        // The state is cleared while the button is still delivering its click, so the screen must
        // outlive the handler that dismisses it.
        IncomingCallUiState::show(taro,
                                  [&] {
                                      ++answered;
                                      IncomingCallUiState::clear();
                                  },
                                  {});
        root.clickAt(root.overlay()->screen()->answerButton());
        QCOMPARE(answered, 1);
        QVERIFY(root.overlay()->isHidden());
        // Lets work postponed by the clear, such as deleting the screen, run while the window
        // still exists.
        TestEnv::drainEvents();
    }

    void bannerTexts_data()
    {
        // The values of each row must follow in the order of these columns.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("being placed") << false << "営業部" << 0 << "通話中 ・ 営業部"
                                      << "発信中…";
        // The elapsed time counts only once connected: 12 seconds are passed, yet the subtitle
        // stays the one for a call being placed.
        QTest::newRow("placed, time not shown") << false << "営業部" << 12 << "通話中 ・ 営業部"
                                                << "発信中…";
        QTest::newRow("connected at 0") << true << "営業部" << 0 << "通話中 ・ 営業部"
                                        << "00:00";
        QTest::newRow("one second") << true << "営業部" << 1 << "通話中 ・ 営業部"
                                    << "00:01";
        // 754 = 12 × 60 + 34. With an empty peer the title also drops its separator.
        QTest::newRow("minutes") << true << "" << 754 << "通話中"
                                 << "12:34";
        // 3725 = 62 × 60 + 5: minutes run on past 59, with no hours field.
        QTest::newRow("over an hour, not folded") << true << "0312345678" << 3725 << "通話中 ・ 0312345678"
                                                  << "62:05";
        QTest::newRow("markup shown as text") << true << "<b>社内</b>" << 5 << "通話中 ・ <b>社内</b>"
                                              << "00:05";
    }
    void bannerTexts()
    {
        QFETCH(bool, connected);
        QFETCH(QString, peer);
        QFETCH(int, elapsed);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        Root root(session->account());
        RoomCallUiState::update(connected, false, peer, elapsed);
        QVERIFY(root.banner()->isVisible());
        QCOMPARE(root.banner()->title(), title);
        QCOMPARE(root.banner()->subtitle(), subtitle);
        // A margin of 8 on the left and right and 4 on top: in a host 430 wide the banner is 414
        // wide.
        QCOMPARE(root.banner()->geometry().topLeft(), QPoint(8, 4));
        QCOMPARE(root.banner()->width(), root.host()->width() - 16);
        QCOMPARE(root.banner()->height(), root.banner()->sizeHint().height());
        // The pages begin below the banner, so the tabs and back buttons stay reachable.
        QCOMPARE(root.app.navigator()->y(), root.banner()->geometry().bottom() + 1 + 4);
        // The pages give up height at the top and keep their bottom edge, so they are shrunk and
        // not pushed out of the window.
        QCOMPARE(root.app.navigator()->geometry().bottom(), root.host()->rect().bottom());
        RoomCallUiState::clear();
        QVERIFY(root.banner()->isHidden());
        QCOMPARE(root.app.navigator()->geometry(), root.host()->rect());
    }

    // The hidden banner is not asked for its size (laying out its texts would load their font
    // before the first frame of a start without a call); once shown it takes the height it wants.
    void aHiddenBannerIsPlacedWithoutItsSize()
    {
        const QRect host(0, 0, 430, 780);
        QWidget window;
        auto *banner = new SizeProbe(&window);
        banner->setVisible(false);
        QCOMPARE(RoomCallBanner::placeIn(host, banner).height(), 0);
        QCOMPARE(banner->asked, 0);
        // The window is never shown, so isVisible() stays false for the banner even now; only
        // isHidden() changes. The placement has to go by the latter to give the full rectangle
        // below.
        banner->setVisible(true);
        // Qt may itself ask for the size hint while showing a widget, so the count is taken after
        // that and only the placement's own single request is measured.
        const int before = banner->asked;
        QCOMPARE(RoomCallBanner::placeIn(host, banner), QRect(8, 4, 414, 60));
        QCOMPARE(banner->asked, before + 1);

        // The root window, built without a call, asks its banner for no size.
        MyApp root;
        auto *real = qobject_cast<RoomCallBanner *>(root.layerHost()->roomCallBanner());
        QVERIFY(real->isHidden());
        // A child widget that nobody has placed has a default height other than 0, so this shows
        // that the hidden banner did go through the placement.
        QCOMPARE(real->height(), 0);
    }

    void bannerFollowsEveryUpdate()
    {
        Root root(session->account());
        RoomCallUiState::update(false, true, QStringLiteral("会議室"), 0);
        QVERIFY(root.banner()->showsConferenceIcon());
        QCOMPARE(root.banner()->subtitle(), QStringLiteral("発信中…"));
        for (int s = 0; s < 3; ++s) {
            RoomCallUiState::update(true, true, QStringLiteral("会議室"), s);
            // The formatter supplies the expected text here, so the literal after the loop pins
            // the format itself.
            QCOMPARE(root.banner()->subtitle(), RoomCallBanner::formatSeconds(s));
        }
        QCOMPARE(root.banner()->subtitle(), QStringLiteral("00:02"));
        // Only the conference flag differs from the last update; the same peer and time must not
        // keep the icon in place.
        RoomCallUiState::update(true, false, QStringLiteral("会議室"), 2);
        QVERIFY(!root.banner()->showsConferenceIcon());
    }

    // "終了" ends the call where it is; a tap elsewhere on the card opens the phone and closes
    // every page above the home.
    void endButtonVersusCardTap()
    {
        signIn(*session);
        Root root(session->account());
        int hangUps = 0;
        // The action empties its own slot while it runs and then clears the state, which hides the
        // banner in the middle of its button's click.
        RoomCallUiState::hangUpAction() = [&] {
            ++hangUps;
            RoomCallUiState::hangUpAction() = nullptr;
            RoomCallUiState::clear();
        };
        RoomCallUiState::update(true, false, QStringLiteral("山田"), 42);
        auto a = root.app.navigator()->push(new QLabel(QStringLiteral("a")), QStringLiteral("a"));
        auto b = root.app.navigator()->push(new QLabel(QStringLiteral("b")), QStringLiteral("b"));
        TestEnv::drainEvents();
        // Later checks compare with this value, so requests counted before this point do not
        // matter.
        const int requests = ShowCallScreenRequest::requests().value();

        root.clickAt(root.banner()->endButton());
        QCOMPARE(hangUps, 1);
        // Still the home page with a and b above it: ending the call leaves the pages alone.
        QCOMPARE(root.app.navigator()->depth(), 3);
        QCOMPARE(ShowCallScreenRequest::requests().value(), requests);
        QVERIFY(root.banner()->isHidden());
        // A second tap on the gone banner's button finds no action.
        root.banner()->endButton()->click();
        QCOMPARE(hangUps, 1);

        RoomCallUiState::hangUpAction() = [&] { ++hangUps; };
        RoomCallUiState::update(true, false, QStringLiteral("山田"), 43);
        // A point near the left edge, away from the end button. It is not null, so clickAt uses it
        // instead of the centre.
        root.clickAt(root.banner(), QPoint(60, root.banner()->height() / 2));
        QCOMPARE(hangUps, 1);
        // The card tap makes exactly one request and goes back to the home page, while the call
        // goes on and its banner stays.
        QCOMPARE(ShowCallScreenRequest::requests().value(), requests + 1);
        QCOMPARE(root.app.navigator()->depth(), 1);
        QVERIFY(root.banner()->isVisible());
    }

    void bannerLiesBelowTheIncomingCall()
    {
        Root root(session->account());
        RoomCallUiState::update(true, false, QStringLiteral("山田"), 10);
        IncomingCallUiState::show(
            taro, [] {}, [] {});
        // childAt() gives the topmost visible descendant at the point, which may be the overlay or
        // something inside it; both count as covering the banner.
        QWidget *atBanner = root.host()->childAt(root.banner()->geometry().center());
        QVERIFY(root.overlay()->isAncestorOf(atBanner) || atBanner == root.overlay());
    }

    void screenshots()
    {
        // Changes the whole application and is not undone here, which suits the last slot to run.
        applyAppStyle(*qApp);
        signIn(*session);
        {
            Root root(session->account());
            RoomCallUiState::update(true, false, QStringLiteral("営業部 代表"), 3725);
            TestEnv::drainEvents();
            Screenshots::save(&root.app, QStringLiteral("call_banner_over_shell_connected"));
            // A long name in the narrow window shows how the title copes with too little room.
            RoomCallUiState::update(false, true, QStringLiteral("開発チームの定例会議室（全員）とても長い名前のルーム"),
                                    0);
            TestEnv::drainEvents();
            Screenshots::save(&root.app, QStringLiteral("call_banner_over_shell_placing_conference"));
            IncomingCallUiState::show(
                taro, [] {}, [] {});
            TestEnv::drainEvents();
            Screenshots::save(&root.app, QStringLiteral("incoming_call_over_shell_narrow"));
            // The second window is built within the same slot, with no init in between, so the
            // calls of the first must be cleared here.
            resetCallUiStateForTests();
        }
        {
            Root root(session->account(), QSize(1040, 720));
            RoomCallUiState::update(true, false, QStringLiteral("0312345678"), 59);
            TestEnv::drainEvents();
            Screenshots::save(&root.app, QStringLiteral("call_banner_over_shell_wide"));
            IncomingCallUiState::show(
                QStringLiteral("<sip:0312345678@pbx.example.jp>"), [] {}, [] {});
            TestEnv::drainEvents();
            Screenshots::save(&root.app, QStringLiteral("incoming_call_over_shell_wide"));
        }
    }
};

// The class is declared with Q_OBJECT in a .cpp, so its moc output has to be included below, after
// the class is complete.
APP_TEST(TestCallLayers);

#include "test_call_layers.moc"
