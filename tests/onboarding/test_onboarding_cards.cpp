/*
 * Checks the onboarding checklist on its own, then the chat and SIP cards that fill such a
 * checklist from the state of the app. The chat card draws on whether there is a room and on the
 * microphone permission, the SIP card on readiness and sign-in. Brand, variant, permission and
 * session are process-wide, so init sets them before a card is made and cleanup takes them back.
 * Cards read the microphone in coroutines, so a test awaits the task or drains the event loop
 * before it looks at the result.
 */
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"

#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "onboarding/chat_onboarding_card.h"
#include "onboarding/microphone_permission.h"
#include "onboarding/onboarding_checklist.h"
#include "onboarding/sip_onboarding_card.h"
#include "platform/app_lifecycle.h"
#include "platform/audio_devices.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/setting_help_icon.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Description and button label derive from the title: "一" gives "一 の説明" and "一 する". Two steps with
// the same title and flags therefore look the same and can differ only in their action, which the
// refresh test relies on.
OnboardingStep step(const QString &title, bool done, bool required, std::function<void()> action = {})
{
    OnboardingStep s;
    s.title = title;
    s.description = title + " の説明";
    s.isDone = done;
    s.isRequired = required;
    s.actionLabel = title + " する";
    s.onAction = std::move(action);
    return s;
}

// Rows with a button, as indices.
QList<int> buttonRows(const OnboardingChecklist *list)
{
    QList<int> out;
    for (auto *row : list->rows()) {
        if (row->actionButton()) {
            // The row's own index is taken, in list order, so the result compares directly with an
            // expected list such as {0}.
            out << row->index();
        }
    }
    return out;
}

// A microphone permission whose answers a test sets; it counts what it was asked.
class FakeMic : public MicrophonePermission {
public:
    // What status() reports and what request() returns are set apart: a granted request does not
    // change the status by itself, so a test that wants the card to see the grant sets both.
    MicrophonePermissionStatus current = MicrophonePermissionStatus::denied;
    MicrophonePermissionStatus answer = MicrophonePermissionStatus::denied;
    bool failStatus = false;
    bool failRequest = false;
    // The counters go up before a call can throw, so failed calls count too.
    int statusReads = 0;
    int requests = 0;
    int settingsOpened = 0;

    QCoro::Task<MicrophonePermissionStatus> status() override
    {
        ++statusReads;
        if (failStatus) {
            // Thrown inside a coroutine, the exception is kept in the task and reaches whoever
            // awaits it, not the line that makes the call.
            throw AppException("status unavailable");
        }
        co_return current;
    }
    QCoro::Task<MicrophonePermissionStatus> request() override
    {
        ++requests;
        if (failRequest) {
            throw AppException("request failed");
        }
        co_return answer;
    }
    QCoro::Task<bool> openAppSettings() override
    {
        ++settingsOpened;
        co_return false;
    }
};

// The card in a shown window, so rows can be clicked.
struct Host {
    // The window owns the widgets added to it and goes with the Host. Tests declare the counters
    // and lists that their actions capture by reference before the Host, so those outlive the
    // widgets that might still use them.
    QWidget window;
    QVBoxLayout *layout;
    Host()
    {
        window.resize(420, 360);
        layout = new QVBoxLayout(&window);
        window.show();
    }
    template <typename W>
    W *add(W *w)
    {
        // The layout reparents the widget to the window, so callers pass a plain new and never
        // delete it. The stretch after it takes the spare height, which keeps a lone widget at the
        // top.
        layout->addWidget(w);
        layout->addStretch(1);
        TestEnv::drainEvents(); // the layout shows a new child on the next turn of the event loop
        return w;
    }
};

// The fake permission answers at once, so a reload has ended once the posted events ran.
void waitReloaded(ChatOnboardingCard *) { TestEnv::drainEvents(); }
} // namespace

// Steps are handed over directly here, so these tests need no session, brand or fake permission,
// and no init or cleanup.
class TestOnboardingChecklist : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applyAppStyle(*qApp); }

    // The rules behind the rows: the list is drawn while a required step is open, and only the
    // first open step gets a button, whether it is required or not. Both lists of a row need the
    // same length, as the test reads them with one index.
    void drawingRules_data()
    {
        QTest::addColumn<QList<bool>>("done");     // per step
        QTest::addColumn<QList<bool>>("required"); // per step
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<QList<int>>("buttons");
        QTest::newRow("no steps") << QList<bool>{} << QList<bool>{} << false << QList<int>{};
        QTest::newRow("required done, optional open")
            << QList<bool>{true, false} << QList<bool>{true, false} << false << QList<int>{};
        QTest::newRow("required open, optional done")
            << QList<bool>{false, true} << QList<bool>{true, false} << true << QList<int>{0};
        QTest::newRow("both open") << QList<bool>{false, false} << QList<bool>{true, false} << true << QList<int>{0};
        // Step 0 is optional and step 1 required. The open required step makes the list appear,
        // yet the button goes to step 0 because it comes first.
        QTest::newRow("optional first is next")
            << QList<bool>{false, false} << QList<bool>{false, true} << true << QList<int>{0};
        QTest::newRow("first done, second next")
            << QList<bool>{true, false, false} << QList<bool>{true, true, false} << true << QList<int>{1};
    }
    void drawingRules()
    {
        QFETCH(QList<bool>, done);
        QFETCH(QList<bool>, required);
        QFETCH(bool, drawn);
        QFETCH(QList<int>, buttons);
        QList<OnboardingStep> steps;
        for (int i = 0; i < done.size(); ++i) {
            steps << step(QString("手順%1").arg(i + 1), done[i], required[i]);
        }
        QWidget parent;
        auto *list = new OnboardingChecklist("はじめに", steps, {}, &parent);
        // isVisible() is true only when the ancestors are shown as well, so without this the drawn
        // cases would fail.
        parent.show();
        QCOMPARE(list->isDrawn(), drawn);
        QCOMPARE(list->isVisible(), drawn);
        // A list that is not drawn has no rows at all rather than hidden ones: "required done,
        // optional open" has two steps and zero rows.
        QCOMPARE(list->rows().size(), drawn ? steps.size() : 0);
        QCOMPARE(buttonRows(list), buttons);
        for (auto *row : list->rows()) {
            const bool d = done[row->index()];
            QCOMPARE(row->isDone(), d);
            // An open row shows its place counted from one, a done row no text. For done {true,
            // false, false} the markers are empty, "2" and "3".
            QCOMPARE(row->markerText(), d ? QString() : QString::number(row->index() + 1));
            QCOMPARE(row->titleLabel()->font().strikeOut(), d);
            // Plain text is fixed, since a label left to detect the format could read a title with
            // tags as markup.
            QCOMPARE(row->titleLabel()->textFormat(), Qt::PlainText);
            if (row->actionButton()) {
                QCOMPARE(row->actionButton()->text(), steps[row->index()].actionLabel);
            }
        }
    }

    void rowTapAndButtonRunTheAction()
    {
        QStringList ran;
        // The first step is required and open, which keeps the list drawn, so the done second step
        // has a row to click.
        QList<OnboardingStep> steps{step("一", false, true, [&ran] { ran << "一"; }),
                                    step("二", true, false, [&ran] { ran << "二"; })};
        Host host;
        auto *list = host.add(new OnboardingChecklist("はじめに", steps, {}));
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        // Button of row 0, then row 1, then row 0 itself: the expected 一, 二, 一 shows that button
        // and row share one action and that a click runs it once.
        QTest::mouseClick(list->rows()[0]->actionButton(), Qt::LeftButton);
        QTest::mouseClick(list->rows()[1], Qt::LeftButton, {}, QPoint(4, 4)); // a done step's row still acts
        QTest::mouseClick(list->rows()[0], Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(ran, (QStringList{"一", "二", "一"}));
    }

    void closeIconDismisses()
    {
        int dismissed = 0;
        Host host;
        // The required open step is there so that the list is drawn and its close button can be
        // clicked. Only the callback is checked; hiding is tested with the cards.
        auto *list = host.add(new OnboardingChecklist("はじめに", {step("一", false, true)}, [&] { ++dismissed; }));
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QTest::mouseClick(list->dismissButton(), Qt::LeftButton);
        QCOMPARE(dismissed, 1);
    }

    // A refresh keeps each row whose step looks as it did (taking the step's new action) and makes
    // anew only the rows whose step changed, in their places.
    void refreshKeepsTheRowsThatLookTheSame()
    {
        QStringList ran;
        Host host;
        auto *list = host.add(new OnboardingChecklist(
            "はじめに", {step("一", false, true, [&ran] { ran << "前"; }), step("二", false, false)}, {}));
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        // A QPointer turns null when its row is destroyed, which tells a kept row from one made
        // anew with the same look.
        QPointer<OnboardingStepRow> first(list->rows()[0]);
        QPointer<OnboardingStepRow> second(list->rows()[1]);
        // The first step changes only its action, from 前 to 後, so its row must survive. The second
        // turns from open to done, so its row must be replaced.
        list->setContent("はじめに", {step("一", false, true, [&ran] { ran << "後"; }), step("二", true, false)});
        TestEnv::drainEvents();
        // Delivers pending deleteLater() deletions now, so that a row dropped that way is gone
        // before the pointers are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first);
        QVERIFY(!second);
        QCOMPARE(list->rows().size(), 2);
        QCOMPARE(list->rows()[0], first.data());
        QVERIFY(list->rows()[1]->isDone());
        // The new row has to take the old one's place in the layout, below the kept row, and not
        // just its index.
        QVERIFY(list->rows()[1]->geometry().top() >= first->geometry().bottom());
        QTest::mouseClick(list->rows()[0]->actionButton(), Qt::LeftButton);
        QCOMPARE(ran, QStringList{"後"});
    }

    void comesBackWhenARequiredStepIsLost()
    {
        Host host;
        auto *list = host.add(new OnboardingChecklist("はじめに", {step("一", true, true)}, {}));
        QVERIFY(!list->isVisible());
        // Visibility follows setContent() within the call; no events are drained between the
        // change and the check.
        list->setContent("はじめに", {step("一", false, true)});
        QVERIFY(list->isVisible());
        list->setContent("はじめに", {step("一", true, true)});
        QVERIFY(!list->isVisible());
    }
};

class TestChatOnboardingCard : public QObject {
    Q_OBJECT

    FakeMic *m_mic = nullptr;

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::chat);
        auto mic = std::make_unique<FakeMic>();
        // The raw pointer is taken before the move, which leaves mic empty. The permission holder
        // owns the fake from then on, so m_mic must not be used after cleanup.
        m_mic = mic.get();
        MicrophonePermission::setInstanceForTests(std::move(mic));
    }
    // Qt runs this after a failed test too, where a check has returned early. Undoing the
    // overrides here rather than at the end of each test keeps a failure from spreading to the
    // next one. The audio input is set by a single test but reset for all.
    void cleanup()
    {
        MicrophonePermission::setInstanceForTests(nullptr);
        AudioDevices::setAudioInputForTests(std::nullopt);
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // The fake denies by default, so the microphone step stays open. It is optional, and with a
    // room nothing required is left, so the card stays hidden.
    void hiddenWithARoomWhateverTheMicrophone()
    {
        Host host;
        auto *card = host.add(new ChatOnboardingCard(true, {}));
        waitReloaded(card);
        QVERIFY(!card->micGranted());
        QVERIFY(!card->isVisible());
    }

    void noRoomMicAllowed()
    {
        // Set before the card is made, because the card reads the status by itself as it comes up.
        m_mic->current = MicrophonePermissionStatus::granted;
        int created = 0;
        Host host;
        auto *card = host.add(new ChatOnboardingCard(false, [&] { ++created; }));
        waitReloaded(card);
        QVERIFY(card->isVisible());
        QCOMPARE(card->checklist()->title(), QString("はじめに — Fernio Chat の使い方"));
        const auto rows = card->checklist()->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->titleLabel()->text(), QString("最初のチャットを始める"));
        QCOMPARE(rows[0]->descriptionLabel()->text(),
                 QString("ルームを作成（または参加）して、メンバーとチャット・通話を始めましょう。"));
        QVERIFY(rows[1]->isDone());
        QVERIFY(rows[1]->titleLabel()->font().strikeOut());
        QCOMPARE(rows[1]->markerText(), QString());
        QCOMPARE(buttonRows(card->checklist()), QList<int>{0});
        QCOMPARE(rows[0]->actionButton()->text(), QString("ルームを作成"));
        Screenshots::save(&host.window, "chat_onboarding_card_mic_allowed");
        QTest::mouseClick(rows[0]->actionButton(), Qt::LeftButton);
        QCOMPARE(created, 1);
    }

    void noRoomMicNotAllowedRowTapAsks()
    {
        Host host;
        auto *card = host.add(new ChatOnboardingCard(false, {}));
        waitReloaded(card);
        const auto rows = card->checklist()->rows();
        QCOMPARE(rows[1]->titleLabel()->text(), QString("マイクを許可する（任意）"));
        QCOMPARE(rows[1]->descriptionLabel()->text(),
                 QString("通話するときのために、マイクへのアクセスを許可してください。"));
        // The microphone row has no button while the room step before it is open, so the tap on
        // the row is the way to ask.
        QCOMPARE(buttonRows(card->checklist()), QList<int>{0});
        Screenshots::save(&host.window, "chat_onboarding_card");
        // The card has already read the status on its own, so the later check counts from here
        // instead of from zero.
        const int reads = m_mic->statusReads;
        m_mic->answer = MicrophonePermissionStatus::granted;
        // The answer ends the request, but the card takes its state from the status read that
        // follows, so both are set to granted.
        m_mic->current = MicrophonePermissionStatus::granted;
        QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(4, 4));
        waitReloaded(card);
        QCOMPARE(m_mic->requests, 1);
        QCOMPARE(m_mic->settingsOpened, 0);
        QCOMPARE(m_mic->statusReads, reads + 1);
        QVERIFY(card->micGranted());
        // The rows are fetched again: the microphone step now looks different, so its row was made
        // anew and the earlier copy of the list may point to a deleted one.
        QVERIFY(card->checklist()->rows()[1]->isDone());
    }

    void requestOutcomes_data()
    {
        QTest::addColumn<int>("answer"); // MicrophonePermissionStatus, or -1 for a failing request
        QTest::addColumn<int>("settings");
        QTest::newRow("denied") << int(MicrophonePermissionStatus::denied) << 0;
        QTest::newRow("permanently denied opens settings") << int(MicrophonePermissionStatus::permanentlyDenied) << 1;
        QTest::newRow("request fails, reload still runs") << -1 << 0;
    }
    void requestOutcomes()
    {
        QFETCH(int, answer);
        QFETCH(int, settings);
        ChatOnboardingCard card(false, {});
        TestEnv::await(card.reload());
        // For -1 the request throws. requestMic() must keep that to itself, as an exception
        // leaving the awaited task would break the test, and must still read the status exactly
        // once more.
        m_mic->failRequest = answer < 0;
        if (answer >= 0) {
            m_mic->answer = static_cast<MicrophonePermissionStatus>(answer);
        }
        const int reads = m_mic->statusReads;
        TestEnv::await(card.requestMic());
        QCOMPARE(m_mic->settingsOpened, settings);
        QCOMPARE(m_mic->statusReads, reads + 1);
    }

    void resumedReloadsTheMicrophone()
    {
        Host host;
        auto *card = host.add(new ChatOnboardingCard(false, {}));
        waitReloaded(card);
        QVERIFY(!card->micGranted());
        // The change alone goes unnoticed; the card learns of it only by reading again when the
        // app resumes.
        m_mic->current = MicrophonePermissionStatus::granted; // allowed in the system settings
        AppLifecycle::instance().emitResumedForTests();
        waitReloaded(card);
        QVERIFY(card->micGranted());
        QVERIFY(card->checklist()->rows()[1]->isDone());
    }

    void unreadableStatusChangesNothing()
    {
        m_mic->current = MicrophonePermissionStatus::granted;
        ChatOnboardingCard card(false, {});
        TestEnv::await(card.reload());
        QVERIFY(card.micGranted());
        // A failed read keeps the last known answer instead of falling back to not granted, and
        // reload() ends without throwing.
        m_mic->failStatus = true;
        TestEnv::await(card.reload());
        QVERIFY(card.micGranted());
    }

    void dismissLastsForThisCardOnly()
    {
        Host host;
        auto *card = host.add(new ChatOnboardingCard(false, {}));
        waitReloaded(card);
        QVERIFY(card->isVisible());
        QTest::mouseClick(card->checklist()->dismissButton(), Qt::LeftButton);
        QVERIFY(!card->isVisible());
        // Getting and losing a room brings back a card that was not closed, as
        // comesBackWhenTheLastRoomIsLeft shows. A closed one must stay hidden through the same
        // steps.
        card->setHasRoom(true);
        card->setHasRoom(false);
        QVERIFY(!card->isVisible());
        // The chat card keeps the closing to itself, so a new card shows again. The SIP card
        // differs: there the closing holds for the whole process.
        auto *again = host.add(new ChatOnboardingCard(false, {}));
        waitReloaded(again);
        QVERIFY(again->isVisible());
    }

    void comesBackWhenTheLastRoomIsLeft()
    {
        Host host;
        auto *card = host.add(new ChatOnboardingCard(true, {}));
        waitReloaded(card);
        QVERIFY(!card->isVisible());
        card->setHasRoom(false);
        QVERIFY(card->isVisible());
    }

    void guideIconsFollowTheBrand_data()
    {
        QTest::addColumn<int>("brand");
        // The numbers are cast to BrandId in the test, so they have to match the values of that
        // enum.
        QTest::newRow("fernio") << 0;
        QTest::newRow("corvadial") << 1;
    }
    void guideIconsFollowTheBrand()
    {
        QFETCH(int, brand);
        Brand::setCurrentForTests(static_cast<BrandId>(brand));
        ChatOnboardingCard card(false, {});
        const auto rows = card.checklist()->rows();
        QCOMPARE(rows.size(), 2);
        if (brand == 1) {
            QCOMPARE(card.checklist()->title(), QString("はじめに — こるばでぃ の使い方"));
            QVERIFY(card.findChildren<SettingHelpIcon *>().isEmpty());
            // Under the second brand there are no guide icons to look at, and the checks below
            // would use null pointers.
            return;
        }
        QVERIFY(rows[0]->helpIcon());
        QCOMPARE(rows[0]->helpIcon()->url(), Brand::webBaseUrl() + "/guide/chat-usage#rooms");
        QCOMPARE(rows[0]->helpIcon()->toolTip(), rows[0]->descriptionLabel()->text());
        QCOMPARE(rows[0]->helpIcon()->iconSize(), 16);
        QCOMPARE(rows[1]->helpIcon()->url(), Brand::webBaseUrl() + "/guide/microphone");
    }

    void desktopPermissionFollowsTheInputDevice()
    {
        // The real desktop permission is called directly here, past the fake that init installed.
        // It has no dialog of its own: a request gives the same answer as the status, granted when
        // there is an input device.
        DesktopMicrophonePermission permission;
        AudioDevices::setAudioInputForTests(true);
        QCOMPARE(TestEnv::await(permission.status()), MicrophonePermissionStatus::granted);
        QCOMPARE(TestEnv::await(permission.request()), MicrophonePermissionStatus::granted);
        AudioDevices::setAudioInputForTests(false);
        QCOMPARE(TestEnv::await(permission.status()), MicrophonePermissionStatus::denied);
        // Earlier calls may have logged, so the log is emptied first and the single line counted
        // below comes from openAppSettings() alone.
        DebugLogger::instance().clearRecentForTests();
        QCOMPARE(TestEnv::await(permission.openAppSettings()), false);
        QCOMPARE(DebugLogger::instance().recentForTests().size(), 1);
        QVERIFY(DebugLogger::instance().recentForTests().first().startsWith("MicrophonePermission.openAppSettings: "));
    }
};

class TestSipOnboardingCard : public QObject {
    Q_OBJECT

    static QString signedInText()
    {
        return "通話には SIP "
               "アカウントが必要です。組織から配信される場合は自動で同期されます。ご自身で設定が必要か分から"
               "ないときは、組織の管理者にお問い合わせください。";
    }
    static QString signedOutText()
    {
        // Differs from the signed-in text in saying that the automatic sync needs a login, so the
        // description shows which state the card was last drawn for.
        return "通話には SIP "
               "アカウントが必要です。組織から配信される場合は、ログインすると自動で同期されます。ご自身で設"
               "定が必要か分からないときは、組織の管理者にお問い合わせください。";
    }

    // Optional so that each test starts with a new session, built after the environment reset, and
    // cleanup can end it. Cards are locals or children of a Host, so they are gone before it.
    std::optional<TestSession> session;

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        session.emplace();
        // The closing is kept for the process, not per card. Without this reset, cards made after
        // a test that closes one would stay hidden.
        SipOnboardingCard::resetDismissedForTests();
        Brand::setCurrentForTests(BrandId::fernio);
        AppVariant::setCurrentForTests(AppVariantId::sip);
    }
    void cleanup()
    {
        session.reset();
        SipOnboardingCard::resetDismissedForTests();
        Brand::setCurrentForTests(std::nullopt);
        AppVariant::setCurrentForTests(std::nullopt);
    }

    void followsReadiness()
    {
        int opened = 0;
        Host host;
        auto *card = host.add(new SipOnboardingCard(false, [&] { ++opened; }));
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QVERIFY(card->isVisible());
        QCOMPARE(card->checklist()->title(), QString("はじめに — 次の操作"));
        const auto rows = card->checklist()->rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]->titleLabel()->text(), QString("SIP アカウントを準備する"));
        QCOMPARE(rows[0]->descriptionLabel()->text(), signedOutText());
        QCOMPARE(rows[0]->actionButton()->text(), QString("SIP 設定を確認"));
        QCOMPARE(rows[0]->helpIcon()->url(), Brand::webBaseUrl() + "/guide/sip-sync#personal");
        Screenshots::save(&host.window, "sip_onboarding_card");
        QTest::mouseClick(rows[0]->actionButton(), Qt::LeftButton);
        QCOMPARE(opened, 1);

        // The list has a single required step, so readiness alone decides whether the card is
        // seen, and setReady() applies it at once.
        card->setReady(true); // registered
        QVERIFY(!card->isVisible());
        card->setReady(false); // registration lost
        QVERIFY(card->isVisible());
    }

    void signInChangesTheDescriptionAtOnce()
    {
        SipOnboardingCard card(false, {});
        QCOMPARE(card.checklist()->rows()[0]->descriptionLabel()->text(), signedOutText());
        session->signIn(QString("tok"), 1);
        // Signing in does not redraw the card by itself; raising the revision does, before raise()
        // returns.
        session->session().authRevision().raise();
        QCOMPARE(card.checklist()->rows()[0]->descriptionLabel()->text(), signedInText());
    }

    // Nothing changed, nothing is made again: the sign-in's word and a return to the foreground
    // keep the row the card showed.
    void unchangedStateKeepsTheRow()
    {
        Host host;
        auto *card = host.add(new SipOnboardingCard(false, {}));
        // value(0) gives null for an empty list where an index would assert, so a missing row
        // fails the next check instead of ending the run.
        QPointer<OnboardingStepRow> row(card->checklist()->rows().value(0));
        QVERIFY(row);
        // Three causes for a redraw in turn, none with a real change. Events are drained
        // afterwards so that a row replaced with a delayed deletion would show up.
        session->session().authRevision().raise();
        AppLifecycle::instance().emitResumedForTests();
        card->setReady(false);
        TestEnv::drainEvents();
        QVERIFY(row);
        QCOMPARE(card->checklist()->rows(), QList<OnboardingStepRow *>{row.data()});
        QVERIFY(card->isVisible());
    }

    void resumedRedraws()
    {
        SipOnboardingCard card(false, {});
        session->signIn(QString("tok"), 1); // no revision raised
        QCOMPARE(card.checklist()->rows()[0]->descriptionLabel()->text(), signedOutText());
        // Coming back to the foreground makes the card read the sign-in state again, which catches
        // a change that no revision announced.
        AppLifecycle::instance().emitResumedForTests();
        QCOMPARE(card.checklist()->rows()[0]->descriptionLabel()->text(), signedInText());
    }

    void closedStaysClosedForTheProcess()
    {
        Host host;
        auto *card = host.add(new SipOnboardingCard(false, {}));
        QVERIFY(card->isVisible());
        QTest::mouseClick(card->checklist()->dismissButton(), Qt::LeftButton);
        QVERIFY(!card->isVisible());
        QVERIFY(SipOnboardingCard::dismissedThisRun());
        // A phone screen made later (another layout) shows no card either.
        auto *later = host.add(new SipOnboardingCard(false, {}));
        QVERIFY(!later->isVisible());
        // A redraw caused by the sign-in must not bring the closed card back either.
        session->session().authRevision().raise();
        QVERIFY(!later->isVisible());
    }

    void noGuideUnderTheSecondBrand()
    {
        Brand::setCurrentForTests(BrandId::corvadial);
        SipOnboardingCard card(false, {});
        // The step itself stays under this brand; only its guide icon is left out. The search
        // through the children also rules out an icon that exists outside the row.
        QCOMPARE(card.checklist()->rows().size(), 1);
        QVERIFY(!card.checklist()->rows()[0]->helpIcon());
        QVERIFY(card.findChildren<SettingHelpIcon *>().isEmpty());
    }
};

// These Q_OBJECT classes are defined in a .cpp, so the moc include at the end has to stay; without
// it their meta-objects are missing when linking.
APP_TEST(TestOnboardingChecklist);
APP_TEST(TestChatOnboardingCard);
APP_TEST(TestSipOnboardingCard);

#include "test_onboarding_cards.moc"
