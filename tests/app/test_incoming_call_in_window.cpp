#include "phone/phone_fixture.h"
#include "test_env.h"
#include "test_registry.h"

#include "app/app_shell.h"
#include "app/incoming_call_overlay.h"
#include "app/my_app.h"
#include "app/room_call_banner.h"
#include "core/window/window_settings.h"
#include "phone/home/sip_home_logic.h"
#include "phone/incoming/incoming_call_screen.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The whole window as the user has it: the root with the shell, the shell's phone screen on the
// process's call engine (over the fake SIP channel), and a dialog open when a call comes in. The
// call layers see only what the phone screen publishes, so this shows the chain end to end.
class TestIncomingCallInWindow : public QObject {
    Q_OBJECT
    PhoneFixture f;

    void clickAt(MyApp &root, QWidget *widget, QPoint at = {})
    {
        const QPoint point = widget->mapTo(&root, at.isNull() ? widget->rect().center() : at);
        QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, point);
        PhoneFixture::settle();
    }
    static IncomingCallOverlay *overlay(MyApp &root)
    {
        return qobject_cast<IncomingCallOverlay *>(root.layerHost()->incomingCallOverlay());
    }
    static RoomCallBanner *banner(MyApp &root)
    {
        return qobject_cast<RoomCallBanner *>(root.layerHost()->roomCallBanner());
    }
    QStringList callCommands() const
    {
        QStringList out;
        for (const QString &m : f.channel->methods()) {
            if (m == QLatin1String("answer") || m == QLatin1String("hangup")) {
                out << m;
            }
        }
        return out;
    }

    // The signed-out SIP variant shows the phone at once; its account registers.
    void showRegisteredPhone(MyApp &root, QSize size = QSize(430, 780))
    {
        PhoneFixture::store({PhoneFixture::udp()}, QStringLiteral("a1"));
        root.resize(size);
        root.showHome(f.session->account(), {});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QTRY_VERIFY(f.channel->count(QStringLiteral("register")) > 0);
        f.registered();
        f.channel->clearInvocations();
    }

private slots:
    void init()
    {
        f.setUp();
        WindowSettings::resetForTests();
        PhoneEngine::setInstanceForTests(nullptr);
        SipHomeLogic::resetSharedForTests();
        applyAppStyle(*qApp);
    }
    void cleanup()
    {
        SipHomeLogic::resetSharedForTests();
        PhoneEngine::setInstanceForTests(nullptr);
        resetCallUiStateForTests();
        f.tearDown();
    }

    // A call rings while a dialog is open: the caller covers the window, the dialog gets nothing,
    // "応答" answers through the engine, and the banner takes over until "終了" ends the call.
    void aCallOverAnOpenDialogIsAnsweredAndEndedFromTheLayers()
    {
        MyApp root;
        showRegisteredPhone(root);
        auto dialog =
            InWindowDialog::showMessage(root.navigator(), QStringLiteral("確認"), QStringLiteral("変更を保存しますか"),
                                        {QStringLiteral("いいえ"), QStringLiteral("はい")});
        PhoneFixture::settle();
        auto *shown = root.layerHost()->findChild<InWindowDialog *>();
        QVERIFY(shown);
        QSignalSpy yesClicks(shown->button(1), &QPushButton::clicked);

        f.incoming(QStringLiteral("\"山田 太郎\" <sip:201@pbx.example>"));
        IncomingCallScreen *screen = overlay(root)->screen();
        QVERIFY(screen);
        QVERIFY(screen->isVisible());
        QCOMPARE(overlay(root)->geometry(), root.layerHost()->rect());
        QCOMPARE(screen->caller().name, QStringLiteral("山田 太郎"));
        QCOMPARE(screen->caller().number, QStringLiteral("201"));
        Screenshots::save(&root, QStringLiteral("incoming_call_from_the_phone_over_a_dialog"));

        clickAt(root, shown->button(1));
        QCOMPARE(yesClicks.count(), 0);
        QVERIFY(callCommands().isEmpty());

        clickAt(root, screen->answerButton());
        QTRY_COMPARE(callCommands(), QStringList{QStringLiteral("answer")});
        QVERIFY(overlay(root)->isHidden());
        QVERIFY(banner(root)->isVisible());
        QCOMPARE(banner(root)->subtitle(), QStringLiteral("発信中…"));

        f.callEvent(QStringLiteral("CONFIRMED"));
        QCOMPARE(banner(root)->subtitle(), QStringLiteral("00:00"));
        PhoneFixture::advance(CallLifecycle::durationTickMs * 65);
        QCOMPARE(banner(root)->subtitle(), QStringLiteral("01:05"));
        QCOMPARE(banner(root)->title(), QStringLiteral("通話中 ・ 山田 太郎"));
        Screenshots::save(&root, QStringLiteral("call_banner_of_an_answered_call_over_a_dialog"));

        // The dialog is usable again below the banner while the call runs.
        clickAt(root, shown->button(1));
        QCOMPARE(yesClicks.count(), 1);
        QCOMPARE(TestEnv::await(std::move(dialog)), 1);

        clickAt(root, banner(root)->endButton());
        QTRY_COMPARE(callCommands(), (QStringList{QStringLiteral("answer"), QStringLiteral("hangup")}));
        QVERIFY(banner(root)->isHidden());
        f.callEvent(QStringLiteral("ENDED"));
        const auto rows = PhoneFixture::history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().direction(), CallDirection::incoming);
    }

    // "拒否" on the layer declines through the engine; a caller who gives up clears the layer
    // by itself and a late tap on the gone screen sends nothing.
    void declineAndACallerWhoGivesUp()
    {
        MyApp root;
        showRegisteredPhone(root, QSize(1040, 720));
        f.incoming(QStringLiteral("<sip:0312345678@pbx.example>"));
        QPointer<IncomingCallScreen> screen = overlay(root)->screen();
        QVERIFY(screen);
        clickAt(root, screen->declineButton());
        QTRY_COMPARE(callCommands(), QStringList{QStringLiteral("hangup")});
        QVERIFY(overlay(root)->isHidden());
        f.callEvent(QStringLiteral("ENDED"));
        PhoneFixture::advance(CallLifecycle::endResetMs);
        f.channel->clearInvocations();

        f.incoming(QStringLiteral("\"花子\" <sip:202@pbx.example>"));
        screen = overlay(root)->screen();
        QVERIFY(screen);
        f.callEvent(QStringLiteral("ENDED"));
        QVERIFY(overlay(root)->isHidden());
        QVERIFY(!banner(root)->isVisible());
        if (screen) {
            screen->answerButton()->click();
            PhoneFixture::settle();
        }
        QVERIFY(callCommands().isEmpty());
    }
};

APP_TEST(TestIncomingCallInWindow);

#include "test_incoming_call_in_window.moc"
