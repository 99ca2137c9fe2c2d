/*
 * Drives a SIPHomeScreen in a real window with key events and clicks, then checks what the widgets
 * show and which commands reached the fake SIP channel. A test first stores accounts or signs in
 * where it needs to, calls show() to build engine, logic, window and screen, and then pushes call
 * or registration events through the fixture. Engine and logic belong to the fixture and the
 * window to the test class, so a screen can be deleted and rebuilt over a running call. Timed
 * behaviour is stepped with PhoneFixture::advance(), and cleanup() takes the window down before
 * the fixture.
 */
#include "phone/phone_fixture.h"
#include "test_registry.h"
#include "ui/accessibility_walk.h"

#include "phone/home/sip_home_screen.h"
#include "phone/phone_dialogs.h"
#include "platform/sip_agent_process.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

// The widget over the phone logic: what each state shows, the keyboard, the status row, the
// diagnosis sheet, screenshots, and a screen replaced during a call.
class TestSipHomeScreen : public QObject {
    Q_OBJECT
private:
    // Holds the engine, the logic, the fake channel and the clipboard text. Declared before the
    // window, so it is also destroyed after it.
    PhoneFixture f;
    std::unique_ptr<LayerHost> host;
    // A QPointer turns null by itself when the screen is destroyed, which matters because some
    // tests delete the screen and put a new one in its place.
    QPointer<SIPHomeScreen> screen;

    // Builds the objects in the order they depend on each other: engine, logic, window, screen. An
    // empty flavor leaves the override unset. With account false the stored accounts stay as the
    // test left them, so a test with its own accounts must store them before this call.
    void show(std::optional<bool> flavor = std::nullopt, bool account = true)
    {
        if (account) {
            // Stored before the engine and the logic are created, so the account is already in
            // place when they start.
            PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        }
        f.engine = std::make_unique<PhoneEngine>();
        SipHomeLogicDependencies deps;
        deps.engine = f.engine.get();
        deps.reachability = f.reachability.get();
        // The clipboard is read when the logic asks for it, so a test can change f.clipboard after
        // show().
        deps.clipboardText = [this] { return f.clipboard; };
        f.logic = std::make_unique<SipHomeLogic>(deps);
        host = std::make_unique<LayerHost>();
        host->resize(420, 820);
        SIPHomeScreen::Settings settings;
        settings.sipFlavorOverride = flavor;
        // The logic is passed as a plain pointer and stays owned by the fixture. That is what lets
        // a later screen take over the same logic after this one is deleted.
        screen = new SIPHomeScreen(settings, nullptr, f.logic.get());
        host->navigator()->push(screen, QStringLiteral("home"));
        host->show();
        PhoneFixture::settle();
        // Waits for the connection attempt made at start-up to end, so the events a test pushes
        // next do not mix with it.
        QTRY_VERIFY(!f.logic->registration().isConnecting());
    }

    // Settles before saving, so callers can push an event and take the picture without settling
    // themselves.
    void shot(const QString &name)
    {
        PhoneFixture::settle();
        Screenshots::save(host.get(), name);
    }

    // Sends only the press, straight to the given widget. Neither keyboard focus nor an active
    // window is needed, unlike the Tab walk with QTest::keyClick further down.
    static void key(QWidget *w, Qt::Key k, const QString &text = {}, Qt::KeyboardModifiers m = Qt::NoModifier,
                    bool autoRepeat = false)
    {
        // The event can live on the stack because sendEvent() delivers it before returning.
        QKeyEvent press(QEvent::KeyPress, k, m, text, autoRepeat);
        QCoreApplication::sendEvent(w, &press);
    }

private slots:
    void initTestCase()
    {
        // The style and the accessibility hook apply to the whole application, so once before the
        // first test is enough.
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    // Qt Test runs this before each test function and again for each data row, so rows share no
    // call or registration state through the fixture.
    void init() { f.setUp(); }
    // The window goes first because its screen works on the fixture's logic through a plain
    // pointer; tearing down the fixture first would leave that pointer dangling.
    void cleanup()
    {
        host.reset();
        f.tearDown();
    }

    void keyboardDialling()
    {
        show();
        f.registered();
        for (const char *d : {"0", "3", "1", "2"}) {
            // Qt's digit key codes equal the Latin-1 codes of the digits: '3' is 0x33, which is
            // also Qt::Key_3.
            key(screen, Qt::Key(QChar::fromLatin1(d[0]).unicode()), QString::fromLatin1(d));
        }
        QCOMPARE(screen->numberText(), QStringLiteral("0312"));
        key(screen, Qt::Key_Backspace);
        QCOMPARE(screen->numberText(), QStringLiteral("031"));
        // Holding a key types it once.
        key(screen, Qt::Key_5, QStringLiteral("5"), Qt::NoModifier, true);
        QCOMPARE(screen->numberText(), QStringLiteral("031"));
        key(screen, Qt::Key_Return);
        PhoneFixture::settle();
        QCOMPARE(f.channel->last("call").arg("destination").toString(), QStringLiteral("031"));
        // The buttons are checked after the engine's own CALLING event: the number field and the
        // call button give way to the hang-up button.
        f.callEvent("CALLING");
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("dialNumber"))->isVisible());
        QVERIFY(screen->hangUpButton()->isVisible());
        QVERIFY(!screen->callButton()->isVisible());
        // Return placed the call while idle; Enter during the call hangs it up.
        key(screen, Qt::Key_Enter);
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("hangup"), 1);
    }

    // While a call rings in the window, the keyboard changes nothing; the answer button works.
    void keysAreIgnoredWhileACallRings()
    {
        show();
        f.registered();
        // With a 7 already typed, Return would have a number to dial if it were not ignored.
        screen->dialKey("7")->click();
        f.incoming(QStringLiteral("<sip:201@pbx>"));
        QVERIFY(f.logic->call().ringsInApp());
        // Clears what registration and the incoming call recorded, so the empty list checked below
        // covers just the three key presses.
        f.channel->clearInvocations();
        key(screen, Qt::Key_3, QStringLiteral("3"));
        key(screen, Qt::Key_Backspace);
        key(screen, Qt::Key_Return);
        PhoneFixture::settle();
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("7"));
        QVERIFY(f.channel->invocations().isEmpty());
        QVERIFY(f.logic->call().ringsInApp());
        screen->answerButton()->click();
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("answer"), 1);
    }

    void enterOnAnEmptyFieldIsConsumed()
    {
        show();
        // The event is built here rather than through key(), because the test must look at its
        // accepted flag afterwards. An accepted key is not passed on to the parent widget.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &press);
        QVERIFY(press.isAccepted());
        QCOMPARE(f.channel->count("call"), 0);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        // A letter is no dialling key, so handleKeyEvent() returns false and leaves it to others.
        QVERIFY(!f.logic->handleKeyEvent({Qt::Key_A, QStringLiteral("a")}));
    }

    void paste_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("number");
        // Digits are kept wherever they stand: 03, 1234, 5678 and the 123 of the note join into
        // one number, while hyphens, full-width brackets and kanji drop out.
        QTest::newRow("hyphens and a note") << "03-1234-5678（内線123）"
                                            << "0312345678123";
        // Nothing in abc can be dialled, so the 9 typed beforehand is left as it was.
        QTest::newRow("letters only") << "abc"
                                      << "9";
        // The plus sign is kept and the blank dropped. The result goes behind the typed 9, which
        // gives 9+813.
        QTest::newRow("plus and blank") << "+81 3"
                                        << "9+813";
    }
    void paste()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, number);
        show();
        // The rows other than the first start with a typed 9, to show that pasting appends to the
        // number and does not replace it.
        if (number != "0312345678123") {
            f.logic->onDialKeyPressed(QStringLiteral("9"));
        }
        f.clipboard = clipboard;
        key(screen, Qt::Key_V, QStringLiteral("v"), Qt::ControlModifier);
        QCOMPARE(screen->numberText(), number);
    }

    void aKeyOverARequestedNumberContinuesFromIt()
    {
        show();
        // The request carries two numbers: *842#0312345678 as the destination and 0312345678 for
        // display. The field must show the second.
        OutgoingCallOptions room;
        room.isRoomCall = true;
        room.displayDestination = QStringLiteral("0312345678");
        OutgoingCallRequest::request(QStringLiteral("*842#0312345678"), QStringLiteral("営業部"),
                                     OutgoingCallSource::phone, room);
        PhoneFixture::settle();
        QCOMPARE(screen->numberText(), QStringLiteral("0312345678"));
        screen->dialKey(QStringLiteral("5"))->click();
        // The digit is added to the number on display, not to the destination with its prefix, so
        // 0312345678 and 5 become 03123456785.
        QCOMPARE(f.logic->dialPad().dialString(), QStringLiteral("03123456785"));
        // The separate display text is cleared, so from here on the field and the dial string are
        // the same number.
        QCOMPARE(f.logic->dialPad().dialDisplay(), QString());
    }

    // The visible column lists the expected buttons separated by commas, with "(disabled)"
    // appended to one that is shown but cannot be pressed. A button not listed must be hidden,
    // which covers park in each row.
    void buttonsByState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("visible");
        QTest::newRow("idle, empty") << "idle"
                                     << "call(disabled)";
        QTest::newRow("idle, number") << "typed"
                                      << "call";
        QTest::newRow("calling") << "CALLING"
                                 << "hangUp";
        QTest::newRow("outgoing ringing") << "RINGING"
                                          << "hangUp";
        QTest::newRow("incoming") << "incoming"
                                  << "answer,decline";
        QTest::newRow("confirmed") << "CONFIRMED"
                                   << "hold,inCallHangUp,transfer";
        // The call button is disabled as in the empty idle state: the number that was dialled does
        // not come back after the call.
        QTest::newRow("ended") << "ENDED"
                               << "call(disabled)";
    }
    void buttonsByState()
    {
        QFETCH(QString, state);
        QFETCH(QString, visible);
        show();
        f.registered();
        if (state == "typed") {
            screen->dialKey("1")->click();
        } else if (state == "incoming") {
            f.incoming(QStringLiteral("<sip:201@pbx>"));
        } else if (state != "idle") {
            // Walks an outgoing call to the wanted state. RINGING takes CALLING, RINGING;
            // CONFIRMED takes CALLING, RINGING, CONFIRMED; ENDED takes CALLING, CONFIRMED, ENDED,
            // so that it ends an answered call.
            f.dial(QStringLiteral("201"));
            f.callEvent("CALLING");
            if (state != "CALLING") {
                f.callEvent(state == "ENDED" ? "CONFIRMED" : "RINGING");
                if (state != "RINGING") {
                    f.callEvent(state);
                }
            }
        }
        QStringList shown;
        const QList<QPair<QString, QPushButton *>> buttons{
            {"call", screen->callButton()},         {"hangUp", screen->hangUpButton()},
            {"answer", screen->answerButton()},     {"decline", screen->declineButton()},
            {"hold", screen->holdButton()},         {"inCallHangUp", screen->inCallHangUpButton()},
            {"transfer", screen->transferButton()}, {"park", screen->parkButton()}};
        for (const auto &[name, button] : buttons) {
            if (button->isVisible()) {
                shown << (button->isEnabled() ? name : name + "(disabled)");
            }
        }
        QStringList expected = visible.split(',');
        // Both lists are sorted, so the order in the data rows and in the button table has no
        // influence.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(shown, expected);
        // The accessible names are compared in each state, also while the button is hidden.
        QCOMPARE(screen->callButton()->accessibleName(), QStringLiteral("Call"));
        QCOMPARE(screen->hangUpButton()->accessibleName(), QStringLiteral("Hang up"));
    }

    // While a room call waits for its extension the call button and the dial pad wait too.
    void theCallButtonAndTheDialPadWaitWhileACallIsPlaced()
    {
        // Two accounts are stored here, and show() is told not to store its own, which would
        // replace them. The plain account a1 stays the active one.
        PhoneFixture::store({PhoneFixture::udp(), PhoneFixture::orgExtension()}, QStringLiteral("a1"));
        show(true, false);
        f.registered();
        PhoneFixture::requestRoomCall(QStringLiteral("*842#0312345678"), OutgoingCallSource::phone,
                                      QStringLiteral("0312345678"));
        QVERIFY(f.logic->call().isPlacingCall());
        QVERIFY(screen->callButton()->isVisible());
        // The button stays visible but disabled, and its accessible description gives the reason,
        // so a screen reader user learns why it cannot be pressed.
        QVERIFY(!screen->callButton()->isEnabled());
        QCOMPARE(screen->callButton()->accessibleDescription(), QStringLiteral("発信中"));
        QVERIFY(!screen->dialKey(QStringLiteral("5"))->isEnabled());
        // The keyboard must wait like the dial pad buttons do: the 5 leaves the displayed number
        // unchanged.
        key(screen, Qt::Key_5, QStringLiteral("5"));
        QCOMPARE(screen->numberText(), QStringLiteral("0312345678"));
        shot(QStringLiteral("phone_placing_room_call"));
        // Moves the clock by the placer's own settle time, after which exactly one call command
        // has gone out.
        PhoneFixture::advance(OutgoingCallPlacer::orgReregisterSettleMs);
        QCOMPARE(f.channel->count("call"), 1);
        f.callEvent("CALLING");
        QVERIFY(screen->hangUpButton()->isVisible());
        // The dial pad is usable again as soon as the call itself is under way.
        QVERIFY(screen->dialKey(QStringLiteral("5"))->isEnabled());
    }

    void chipTexts_data()
    {
        QTest::addColumn<bool>("chatFlavor");
        QTest::addColumn<QString>("event"); // "" = none
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("diagnosis");
        QTest::newRow("sip, none") << false << ""
                                   << ""
                                   << "未接続" << false;
        // Before the first registration event the chat flavor shows no chip at all, where the SIP
        // flavor already shows 未接続.
        QTest::newRow("chat, none") << true << ""
                                    << ""
                                    << "" << false;
        QTest::newRow("registering") << false << "REGISTERING"
                                     << ""
                                     << "接続中" << false;
        QTest::newRow("registered") << false << "REGISTERED"
                                    << ""
                                    << "登録済" << false;
        QTest::newRow("unregistering") << false << "UNREGISTERING"
                                       << ""
                                       << "切断中" << false;
        // Once an event has arrived the chat flavor has a chip too.
        QTest::newRow("unregistered") << true << "UNREGISTERED"
                                      << ""
                                      << "未接続" << false;
        QTest::newRow("401") << false << "FAILED"
                             << "Unauthorized"
                             << "認証失敗" << true;
        // A failure that is not about credentials gets the general 登録失敗, while Unauthorized above
        // gets 認証失敗. Both offer the diagnosis.
        QTest::newRow("timeout") << false << "FAILED"
                                 << "Request Timeout"
                                 << "登録失敗" << true;
        QTest::newRow("SIP agent restarting")
            << false << "FAILED" << SipAgentProcess::stoppedText() << "SIP 再接続中" << true;
        // Only the reason text says here that the agent gave up; f.stopAgent() is not called. The
        // chip therefore still reads SIP 再接続中, whereas the next test reaches SIP 停止 by stopping
        // the agent.
        QTest::newRow("SIP agent started again by the user")
            << false << "FAILED" << SipAgentProcess::gaveUpText() << "SIP 再接続中" << true;
    }
    void chipTexts()
    {
        QFETCH(bool, chatFlavor);
        QFETCH(QString, event);
        QFETCH(QString, reason);
        QFETCH(QString, chip);
        QFETCH(bool, diagnosis);
        // The flavor is set explicitly in each row and no account is stored; the chip follows from
        // the pushed event alone.
        show(!chatFlavor, false);
        if (!event.isEmpty()) {
            f.push(FakeSipChannel::registrationEvent(event, reason));
        }
        QCOMPARE(screen->chipText(), chip);
        QCOMPARE(screen->diagnosisButton()->isVisible(), diagnosis);
        // The settings button depends on the flavor, not on the registration state.
        QCOMPARE(screen->settingsButton()->isVisible(), !chatFlavor);
        if (chip == "登録済") {
            QCOMPARE(f.logic->presenter().registrationChip()->color, PhoneColors::green);
        }
    }

    // Once the SIP agent is no longer restarted by itself, the banner says so, and the status row
    // keeps offering 「再接続」 after the banner has gone: a button reached with Tab and read by a
    // screen reader with its notice. Pressed, it starts the agent again, registers the account
    // again and goes.
    void aStoppedSipAgentKeepsOfferingTheReconnect()
    {
        show();
        f.registered();
        f.push(FakeSipChannel::registrationEvent("FAILED", SipAgentProcess::stoppedText()));
        shot(QStringLiteral("phone_sip_agent_restarting"));
        // After a first stop the agent is still being restarted, so there is nothing for the user
        // to do and the notice stays hidden.
        QVERIFY(!screen->agentStoppedNotice()->isVisible());
        f.stopAgent();
        QVERIFY(AppMessage::current());
        QCOMPARE(AppMessage::current()->message(), SipAgentProcess::gaveUpText());
        QCOMPARE(AppMessage::current()->actionLabel(), std::optional<QString>(QStringLiteral("再接続")));
        // Lets the banner finish its entry animation before the window is read and photographed.
        PhoneFixture::advance(AppMessage::animationMs + 1);
        QCOMPARE(screen->chipText(), QStringLiteral("SIP 停止"));
        QStringList missing;
        AccessibilityWalk::Reading reading = AccessibilityWalk::read(host.get());
        // Banner and status row notice must both be readable now. The texts not found are
        // collected in missing and printed by the report if the check fails.
        QVERIFY2(
            reading.readsAll({SipAgentProcess::gaveUpText(), SipHomePresenter::agentStoppedNoticeText()}, &missing),
            qPrintable(reading.report(missing)));
        shot(QStringLiteral("phone_sip_agent_stopped"));

        // Runs past the time a banner with an action stays up plus its closing animation, so what
        // is read next can only come from the status row.
        PhoneFixture::advance(AppMessage::actionDurationMs + AppMessage::animationMs + 1);
        QVERIFY(!AppMessage::current());
        QPushButton *reconnect = screen->reconnectButton();
        QVERIFY(reconnect->isVisible());
        shot(QStringLiteral("phone_sip_agent_stopped_notice"));
        reading = AccessibilityWalk::read(host.get());
        QVERIFY2(reading.readsAll({SipHomePresenter::agentStoppedNoticeText(), QStringLiteral("再接続")}, &missing),
                 qPrintable(reading.report(missing)));
        // From here the button is examined and pressed through its accessible interface, the way a
        // screen reader would do it.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(reconnect);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("再接続"));
        QVERIFY(button->state().focusable);
        // Reached with Tab from the dial pad.
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host.get()));
        screen->setFocus();
        // The limit of 40 steps ends the walk if Tab never reaches the button; the comparison
        // below then fails instead of the test hanging.
        for (int i = 0; i < 40 && QApplication::focusWidget() != reconnect; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), reconnect);

        // Forgets the first registration, so the count below sees only the one that follows the
        // restart.
        f.channel->clearInvocations();
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(f.channel->userRestarts(), 1);
        // The registration may follow the press with a delay, so this polls; the restart itself is
        // counted at once.
        QTRY_COMPARE(f.channel->count("register"), 1);
        QVERIFY(!screen->agentStoppedNotice()->isVisible());
        QCOMPARE(screen->chipText(), QStringLiteral("SIP 再接続中"));
        f.registered();
        QCOMPARE(screen->chipText(), QStringLiteral("登録済"));
    }

    // The diagnosis of a stopped agent is read on the bus while its sheet is open: what happened,
    // that no call reaches the device meanwhile, and the way back.
    void theDiagnosisOfAStoppedAgentIsRead()
    {
        show();
        f.registered();
        f.stopAgent();
        // Waits until the banner has gone, so its text cannot stand in for that of the sheet.
        PhoneFixture::advance(AppMessage::actionDurationMs + AppMessage::animationMs + 1);
        QVERIFY(screen->diagnosisButton()->isVisible());
        screen->diagnosisButton()->click();
        PhoneFixture::advance(AppMessage::animationMs + 1);
        auto *sheet = host->findChild<ConnectionDiagnosisSheet *>();
        QVERIFY(sheet && sheet->isVisible());
        // The expected texts come from the logic itself; the walk then proves that the sheet
        // exposes each of them.
        const RegistrationDiagnosis d = f.logic->registration().connectionDiagnosis();
        QCOMPARE(d.title, QStringLiteral("SIP の処理が繰り返し停止しました"));
        QVERIFY(d.explanation.contains(QStringLiteral("「再接続」")));
        QStringList missing;
        const AccessibilityWalk::Reading reading = AccessibilityWalk::read(host.get());
        QVERIFY2(reading.readsAll({QStringLiteral("接続診断"), d.title, d.explanation, d.technicalDetails}, &missing),
                 qPrintable(reading.report(missing)));
        shot(QStringLiteral("phone_sip_agent_stopped_diagnosis"));
    }

    // The diagnosis is fed with the active account's host (without its port), its effective port
    // and transport, and the last failure's reason and code.
    void diagnosisInputs_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("checks");
        // Without a port in the server the transport decides: 5060 for UDP here, 5061 for TLS in
        // the next row.
        QTest::newRow("refused, udp without a port")
            << "pbx.example"
            << "UDP"
            << "ECONNREFUSED" << 0 << "サーバに接続を拒否されました"
            << QStringList{"・ ポート番号が正しいか（5060）", "・ サーバアドレスが正しいか（pbx.example）",
                           "・ transport（UDP）がサーバの待受と一致しているか"};
        QTest::newRow("refused, tls without a port")
            << "pbx.example"
            << "TLS"
            << "ECONNREFUSED" << 0 << "サーバに接続を拒否されました"
            << QStringList{"・ ポート番号が正しいか（5061）", "・ サーバアドレスが正しいか（pbx.example）",
                           "・ transport（TLS）がサーバの待受と一致しているか"};
        // A port written in the server wins over the default, and the address check still names
        // pbx.example without :5070.
        QTest::newRow("refused, explicit port")
            << "pbx.example:5070"
            << "UDP"
            << "ECONNREFUSED" << 0 << "サーバに接続を拒否されました"
            << QStringList{"・ ポート番号が正しいか（5070）", "・ サーバアドレスが正しいか（pbx.example）",
                           "・ transport（UDP）がサーバの待受と一致しているか"};
        // A 401 means the server was reached, so the checks turn to user name and password and
        // leave port and transport out.
        QTest::newRow("401") << "pbx.example"
                             << "UDP"
                             << "Unauthorized" << 401 << "認証に失敗しました"
                             << QStringList{"・ ユーザー名", "・ パスワード"};
    }
    void diagnosisInputs()
    {
        QFETCH(QString, server);
        QFETCH(QString, transport);
        QFETCH(QString, reason);
        QFETCH(int, code);
        QFETCH(QString, title);
        QFETCH(QStringList, checks);
        // Account and sign-in are set before show(), which is then told to store nothing, so d1
        // remains the active account.
        PhoneFixture::store({TestAccounts::make("d1", server, "sip:202@pbx.example", transport)}, QStringLiteral("d1"));
        f.session->signIn(QStringLiteral("tok"), 7);
        show(std::nullopt, false);
        f.push(FakeSipChannel::registrationEvent("FAILED", reason, code, 0));
        screen->diagnosisButton()->click();
        PhoneFixture::settle();
        auto *sheet = host->findChild<ConnectionDiagnosisSheet *>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<PlainLabel *>(QStringLiteral("diagnosisTitle"))->text(), title);
        QStringList shown;
        for (auto *label : sheet->findChildren<PlainLabel *>(QStringLiteral("diagnosisCheck"))) {
            shown << label->text();
        }
        // Compares lists, so a missing, extra or reordered check fails as well as a wrong text.
        QCOMPARE(shown, checks);
    }

    void theDiagnosisSheetShowsTheChecks()
    {
        const SipAccount tls = TestAccounts::make("t1", "pbx.example", "sip:202@pbx.example", "TLS");
        PhoneFixture::store({tls}, QStringLiteral("t1"));
        f.session->signIn(QStringLiteral("tok"), 7);
        show(std::nullopt, false);
        f.push(FakeSipChannel::registrationEvent("FAILED", "ECONNREFUSED", 0, 0));
        const RegistrationDiagnosis d = f.logic->registration().connectionDiagnosis();
        // The account names no port, so 5061 in the details shows that the TLS default was filled
        // in.
        QVERIFY2(d.technicalDetails.contains("5061"), qPrintable(d.technicalDetails));
        screen->diagnosisButton()->click();
        PhoneFixture::settle();
        auto *sheet = host->findChild<ConnectionDiagnosisSheet *>();
        QVERIFY(sheet);
        const auto checks = sheet->findChildren<PlainLabel *>(QStringLiteral("diagnosisCheck"));
        // The sheet must have one label for each check of the diagnosis; their texts are compared
        // in diagnosisInputs().
        QCOMPARE(checks.size(), d.checks.size());
        QCOMPARE(sheet->findChild<PlainLabel *>(QStringLiteral("diagnosisTitle"))->text(), d.title);
        shot(QStringLiteral("phone_diagnosis_sheet_sip"));
    }

    // A caller's display name is the caller's choice: it is shown as text, never as markup.
    void callerTextIsPlainText()
    {
        show();
        f.registered();
        // The name contains the literal characters &amp;amp; as an HTML probe: read as markup they
        // would shrink to a single ampersand.
        f.incoming(QStringLiteral("\"社内 &amp; 総務\" <sip:201@pbx>"));
        TestEnv::await(f.logic->handleAnswer());
        f.callEvent("CONFIRMED");
        auto *name = screen->findChild<PlainLabel *>(QStringLiteral("activeCallName"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->text(), QStringLiteral("社内 &amp; 総務"));
        // The call state shared outside this screen must carry the same unaltered name.
        QCOMPARE(RoomCallUiState::notifier().value()->peerLabel, name->text());
    }

    void theSignInPromptCanBeClosedForThisScreen()
    {
        show();
        // show() signs nobody in, so the prompt and the account button are expected at first.
        QVERIFY(screen->loginPrompt()->isVisible());
        QVERIFY(screen->accountButton()->isVisible());
        screen->loginPrompt()->findChild<QToolButton *>(QStringLiteral("loginPromptClose"))->click();
        QVERIFY(!screen->loginPrompt()->isVisible());
        // A new screen shows it again; signing in hides it and the account button.
        delete screen;
        screen = new SIPHomeScreen({}, nullptr, f.logic.get());
        host->navigator()->push(screen, QStringLiteral("home2"));
        PhoneFixture::settle();
        QVERIFY(screen->loginPrompt()->isVisible());
        f.session->signIn(QStringLiteral("tok"), 7);
        // Raising the revision announces the sign-in. The checks follow without settling, so the
        // screen has to react straight away.
        f.session->session().authRevision().raise();
        QVERIFY(!screen->loginPrompt()->isVisible());
        QVERIFY(!screen->accountButton()->isVisible());
    }

    // The engine is the process's: a screen replaced during a call (a sign-in change, the kiosk)
    // neither cuts the call nor undoes the registration, and the new screen shows the call.
    void aScreenReplacedDuringACallKeepsTheCall()
    {
        show();
        f.registered();
        f.connectedCall(QStringLiteral("0312345678"));
        // Four seconds of talk before the swap give the new screen a duration to carry on from.
        PhoneFixture::advance(4000);
        // Cleared after the call is up, so the zero counts below refer to the replacement of the
        // screen alone.
        f.channel->clearInvocations();
        // The fake channel now reports the running call when asked, in line with the call
        // connected above.
        f.channel->setDefault(QStringLiteral("hasActiveCall"), true);
        delete screen;
        PhoneFixture::settle();
        SIPHomeScreen::Settings kiosk;
        // The new screen also has other settings than the old one, as the kiosk would.
        kiosk.sipFlavorOverride = false;
        screen = new SIPHomeScreen(kiosk, nullptr, f.logic.get());
        host->navigator()->push(screen, QStringLiteral("kiosk"));
        PhoneFixture::settle();
        QTRY_VERIFY(!f.logic->registration().isConnecting());
        // Hanging up, disposing or unregistering would cut the call or the registration;
        // initializing or registering again would mean the new screen started the engine over.
        for (const QString &m : QStringList{"hangup", "dispose", "unregister", "initialize", "register"}) {
            QVERIFY2(f.channel->count(m) == 0, qPrintable(m));
        }
        QVERIFY(screen->activeCallCard()->isVisible());
        // The time continues at 00:04 instead of restarting at zero, so it belongs to the call and
        // not to the screen. One more second makes 00:05, both on the card and in the shared
        // state.
        QCOMPARE(screen->cardLabel(), QStringLiteral("通話中 00:04"));
        PhoneFixture::advance(1000);
        QCOMPARE(screen->cardLabel(), QStringLiteral("通話中 00:05"));
        QCOMPARE(RoomCallUiState::notifier().value()->elapsedSeconds, 5);
        // Hangs up through the shared action rather than a button, which must still work after the
        // first screen is gone.
        RoomCallUiState::hangUpAction()();
        PhoneFixture::settle();
        QCOMPARE(f.channel->count("hangup"), 1);
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("chatVariant");
        QTest::newRow("sip") << false;
        QTest::newRow("chat") << true;
    }
    void screenshots()
    {
        QFETCH(bool, chatVariant);
        // Set before show(), so that the screen is built under the chosen variant.
        AppVariant::setCurrentForTests(chatVariant ? AppVariantId::chat : AppVariantId::sip);
        const QString v = chatVariant ? QStringLiteral("chat") : QStringLiteral("sip");
        show();
        f.registered();
        shot("phone_idle_" + v);
        for (const QChar c : QStringLiteral("0312345678")) {
            screen->dialKey(QString(c))->click();
        }
        shot("phone_dialling_" + v);
        f.logic->onCallPressed();
        PhoneFixture::settle();
        f.callEvent("CALLING");
        shot("phone_calling_" + v);
        f.callEvent("CONFIRMED");
        // 75 seconds are shown as one minute and fifteen, 01:15.
        PhoneFixture::advance(75 * 1000);
        QCOMPARE(screen->cardLabel(), QStringLiteral("通話中 01:15"));
        shot("phone_in_call_" + v);
        f.callEvent("ENDED");
        // Past the end message too, so it does not cover the status row.
        PhoneFixture::advance(AppMessage::defaultDurationMs + AppMessage::animationMs + 100);
        f.incoming(QStringLiteral("\"山田 太郎\" <sip:0312345678@pbx>"));
        QVERIFY(screen->answerButton()->isVisible());
        shot("phone_incoming_" + v);
        // The call is declined first, so the failed registration is photographed without a ringing
        // call over it.
        screen->declineButton()->click();
        PhoneFixture::settle();
        f.push(FakeSipChannel::registrationEvent("FAILED", "Unauthorized", 401));
        shot("phone_auth_failed_" + v);
        screen->diagnosisButton()->click();
        shot("phone_diagnosis_" + v);
    }
};

APP_TEST(TestSipHomeScreen);

#include "test_sip_home_screen.moc"
