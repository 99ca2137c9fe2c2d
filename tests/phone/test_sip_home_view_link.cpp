/*
 * Drives the view link owned by the phone parts against a fake view that records what it is given.
 * A data table pairs each request with an attached or detached view and lists the messages, action
 * labels, dialogs and log line expected. Two further tests cover the transfer prompt, awaited for
 * its answer, and one screen replacing another. The tests detach the fixture's view without
 * attaching it first, so they depend on the fixture having done that.
 */
#include "phone/phone_parts.h"
#include "test_registry.h"

#include "sip/utils/sip_reason.h"

#include <QTest>

// The link from the phone's parts to the screen's widget: what each request hands the attached
// view, what becomes of it while none is attached, and that only the attached view detaches.
class TestSipHomeViewLink : public QObject {
    Q_OBJECT
private:
    PartsFixture f;

    SipHomeViewLink &link() { return f.parts->viewLink; }
    FakePhoneView &view() { return f.env.view; }

private slots:
    // Qt Test runs this before each data row too, so a row that detaches the view does not leave
    // the next one detached.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void eachRequest_data()
    {
        QTest::addColumn<QString>("request"); // message, action, callFailed
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("actionMessages");
        QTest::addColumn<int>("microphoneDialogs");
        QTest::addColumn<QString>("logged"); // "" = nothing expected
        // Prefix of the log line for a message that found no view; the rows append the message
        // text, so the log keeps what the user did not see.
        const QString unshown = QStringLiteral("通知メッセージを表示できませんでした（画面が無い）: ");
        const QString refused = QStringLiteral("ECONNREFUSED");
        const QString microphone = QStringLiteral("pjmedia_eaud: no default audio device");

        QTest::newRow("a message") << "message"
                                   << "保存しました" << true << QStringList{"保存しました"} << QStringList{} << 0 << "";
        QTest::newRow("a message, no view")
            << "message"
            << "保存しました" << false << QStringList{} << QStringList{} << 0 << unshown + "保存しました";
        QTest::newRow("a message with an action")
            << "action"
            << "停止" << true << QStringList{} << QStringList{"停止/再接続"} << 0 << "";
        QTest::newRow("a message with an action, no view")
            << "action"
            << "停止" << false << QStringList{} << QStringList{} << 0 << unshown + "停止";
        QTest::newRow("a call that failed")
            << "callFailed" << refused << true
            << QStringList{QStringLiteral("発信に失敗しました: ") + humanizeSipReason(refused)} << QStringList{} << 0
            << "";
        // The same request as the row above: the reason text alone decides that a dialog opens
        // instead of a message.
        QTest::newRow("a call without a microphone")
            << "callFailed" << microphone << true << QStringList{} << QStringList{} << 1 << "";
        QTest::newRow("a call that failed, no view")
            << "callFailed" << refused << false << QStringList{} << QStringList{} << 0 << "";
    }
    void eachRequest()
    {
        QFETCH(QString, request);
        QFETCH(QString, text);
        QFETCH(bool, attached);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, actionMessages);
        QFETCH(int, microphoneDialogs);
        QFETCH(QString, logged);
        if (!attached) {
            QVERIFY(link().detach(&view()));
        }
        QCOMPARE(link().canPrompt(), attached);
        int actions = 0;
        if (request == QLatin1String("message")) {
            link().message(text);
        } else if (request == QLatin1String("action")) {
            // The callback holds a reference to a local counter, so it has to run before this
            // function returns; the loop below does that.
            link().messageWithAction(text, QStringLiteral("再接続"), [&actions] { ++actions; });
        } else {
            link().showCallFailed(text);
        }
        QCOMPARE(view().messages, messages);
        QStringList shownActions;
        // Running each recorded callback shows that the view got the caller's own action: one
        // shown action takes the counter from 0 to 1, and without a view it stays 0.
        for (const auto &m : view().actionMessages) {
            shownActions << m.text + QLatin1Char('/') + m.actionLabel;
            m.onAction();
        }
        QCOMPARE(shownActions, actionMessages);
        QCOMPARE(actions, actionMessages.size());
        QCOMPARE(view().microphoneDialogs, microphoneDialogs);
        if (!logged.isEmpty()) {
            QVERIFY(PhoneFixture::logged(logged));
        }
        if (!attached && request == QLatin1String("callFailed")) {
            QVERIFY(!PhoneFixture::logged(QStringLiteral("発信に失敗しました")));
        }
    }

    // The transfer prompt is the attached view's; with none attached it gives none.
    void theTransferPromptIsTheAttachedViews()
    {
        view().transferAnswer = QStringLiteral("2002");
        QCOMPARE(TestEnv::await(link().promptTransferDestination()), std::optional<QString>(QStringLiteral("2002")));
        QVERIFY(link().detach(&view()));
        // The fake view still holds 2002 as its answer, so the empty result can only come from the
        // view being detached.
        QCOMPARE(TestEnv::await(link().promptTransferDestination()), std::optional<QString>());
    }

    // A screen replaced by another detaches after the new one attached: the new one stays. An
    // attach takes the new screen's settings and forgets a dismissed sign-in prompt.
    void onlyTheAttachedViewDetaches()
    {
        FakePhoneView next;
        SipHomeSettings chat;
        chat.sipFlavorOverride = false;
        // Sets the flag first; otherwise the check after attach() would pass without anything
        // having been cleared.
        link().dismissLoginPrompt();
        link().attach(&next, chat);
        QVERIFY(link().isChatFlavor());
        QVERIFY(!link().loginPromptDismissed());

        // The old screen's late detach is refused by its pointer: it returns false and the new
        // view stays in place.
        QVERIFY(!link().detach(&view()));
        QCOMPARE(link().view(), &next);
        link().message(QStringLiteral("通知"));
        QCOMPARE(next.messages, QStringList{QStringLiteral("通知")});
        QVERIFY(view().messages.isEmpty());

        QVERIFY(link().detach(&next));
        QCOMPARE(link().view(), nullptr);
        QVERIFY(!link().canPrompt());
    }
};

APP_TEST(TestSipHomeViewLink);

#include "test_sip_home_view_link.moc"
