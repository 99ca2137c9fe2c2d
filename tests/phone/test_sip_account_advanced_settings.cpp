/*
 * Checks the advanced settings of a SIP account at three levels: the rule for the keep-alive
 * interval text, the logic behind the choices, and the screen in a test window. The logic tests
 * hand SipAccountAdvancedSettingsLogic an input and a FakeAdvancedView, make choices, and read the
 * outcome from the logic and from what the view recorded. init() makes a new session and an empty
 * view for each test and each table row, and tests that depend on the sign-in state set it before
 * they create the logic or the screen.
 */
#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/ui_test_window.h"

#include "core/brand/brand_terms.h"
#include "phone/account_edit/sip_account_advanced_settings_screen.h"
#include "phone/phone_form.h"
#include "ui/app_style.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QString pcmu = QStringLiteral("PCMU/8000");
const QString pcma = QStringLiteral("PCMA/8000");
const QString g722 = QStringLiteral("G722/8000");
const QString gsm = QStringLiteral("GSM/8000");

// Stands in for the dialogs and the navigation. It answers at once and keeps the login texts and
// the results, so the tests can run the logic without a window.
class FakeAdvancedView : public AdvancedSettingsView {
public:
    QStringList loginTexts;
    // One entry for each close(): after save(), an empty list means that the save was refused, and
    // an entry holds the settings handed back.
    QList<std::optional<AdvancedSettings>> closes;
    QCoro::Task<bool> askLogin(const QString &, const QString &text) override
    {
        loginTexts << text;
        co_return false;
    }
    QCoro::Task<> openLogin() override { co_return; }
    void close(const std::optional<AdvancedSettings> &result) override { closes << result; }
};

// Base input for the tests. The interval 25 and the required encryption are values the tests look
// for again: 25 must come back when keep-alive is off, and the encryption must survive a save on
// UDP.
AdvancedSettingsInput input(QStringList codecs = {pcmu}, const QString &transport = QStringLiteral("UDP"))
{
    AdvancedSettingsInput in;
    in.codecs = std::move(codecs);
    in.transport = transport;
    in.keepAliveInterval = 25;
    in.mediaEncryption = MediaEncryption::required;
    return in;
}

} // namespace

class TestSipAccountAdvancedSettings : public QObject {
    Q_OBJECT
    FakeAdvancedView view;
    std::optional<TestSession> session;

    void signIn(bool in) { session->signIn(in ? std::optional<QString>("tok") : std::nullopt, 1); }

private slots:
    void initTestCase() { applyAppStyle(*qApp); }
    void init()
    {
        TestEnv::reset();
        session.emplace();
        // The view is a member and outlives a single row, so the texts and closes of the row
        // before must be dropped.
        view = FakeAdvancedView();
    }

    // Both sides of each limit are covered: 0 and 100 fail, 1 and 99 pass. "00" shows that the
    // value counts and not the number of digits, and " 30 " that blanks around the number are
    // accepted.
    void intervalRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "送信間隔を入力してください";
        QTest::newRow("blanks") << "  "
                                << "送信間隔を入力してください";
        QTest::newRow("letters") << "1a"
                                 << "半角数字で入力してください";
        QTest::newRow("zero") << "0"
                              << "1〜99 秒の範囲で入力してください";
        QTest::newRow("double zero") << "00"
                                     << "1〜99 秒の範囲で入力してください";
        QTest::newRow("hundred") << "100"
                                 << "1〜99 秒の範囲で入力してください";
        QTest::newRow("one") << "1"
                             << "";
        QTest::newRow("ninety-nine") << "99"
                                     << "";
        QTest::newRow("padded") << " 30 "
                                << "";
    }
    void intervalRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // No error becomes an empty string, so an empty expectation means the text is accepted.
        QCOMPARE(validateKeepAliveIntervalText(text).value_or(QString()), error);
        QCOMPARE(validateKeepAliveIntervalText(std::nullopt), std::optional<QString>("送信間隔を入力してください"));
    }

    // Signed out only the defaults can be chosen: the choice snaps back and the dialog names the
    // feature.
    void signedOutRefusals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("feature");
        QTest::newRow("dtmf sip info") << "dtmf" << SipAccountAdvancedSettingsLogic::dtmfFeature;
        QTest::newRow("keep-alive crlf") << "keepalive" << SipAccountAdvancedSettingsLogic::keepAliveFeature;
        QTest::newRow("untick pcmu") << "untick" << SipAccountAdvancedSettingsLogic::codecFeature;
        QTest::newRow("tick gsm") << "tick" << SipAccountAdvancedSettingsLogic::codecFeature;
        QTest::newRow("reorder") << "reorder" << SipAccountAdvancedSettingsLogic::codecFeature;
    }
    // Each row tries one choice that needs a sign-in, then checks the other settings too, so a
    // refusal must leave them alone. The two codecs at the start let the untick row meet the
    // sign-in rule and not the rule that the last codec stays.
    void signedOutRefusals()
    {
        QFETCH(QString, action);
        QFETCH(QString, feature);
        signIn(false);
        SipAccountAdvancedSettingsLogic logic(input({pcmu, pcma}), &view);
        if (action == "dtmf") {
            TestEnv::await(logic.chooseDtmfMode(DtmfMode::sipInfo));
            // The mode is the same before and after a refusal, so this counter is what shows in
            // the logic that one took place.
            QCOMPARE(logic.dtmfRefusals(), 1);
        } else if (action == "keepalive") {
            TestEnv::await(logic.chooseKeepAliveMethod(KeepAliveMethod::crlf));
            QCOMPARE(logic.keepAliveRefusals(), 1);
        } else if (action == "untick") {
            TestEnv::await(logic.toggleCodec(pcmu, false));
        } else if (action == "tick") {
            TestEnv::await(logic.toggleCodec(gsm, true));
        } else {
            TestEnv::await(logic.reorderCodec(0, 2));
        }
        QCOMPARE(logic.dtmfMode(), DtmfMode::autoMode);
        QCOMPARE(logic.keepAliveMethod(), KeepAliveMethod::options);
        QCOMPARE(logic.codecs(), (QStringList{pcmu, pcma}));
        QCOMPARE(view.loginTexts,
                 QStringList{feature + QStringLiteral(" を利用するには、") + BrandTerms::loginRequiredSentence()});
        // Encryption needs no sign-in; the defaults are taken without a dialog.
        logic.chooseMediaEncryption(MediaEncryption::none);
        TestEnv::await(logic.chooseDtmfMode(DtmfMode::autoMode));
        QCOMPARE(logic.mediaEncryption(), MediaEncryption::none);
        QCOMPARE(view.loginTexts.size(), 1);
    }

    // For a move, a is the row taken and b the gap it goes into, counted before the row is
    // removed. With three codecs, 0 to 3 puts PCMU at the end, and 0 to 2 puts it between PCMA and
    // G722.
    void codecOrder_data()
    {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<QStringList>("expected");
        const QStringList three{pcmu, pcma, g722};
        QTest::newRow("first below the last") << three << "move" << 0 << 3 << QStringList{pcma, g722, pcmu};
        QTest::newRow("last to the top") << three << "move" << 2 << 0 << QStringList{g722, pcmu, pcma};
        QTest::newRow("one down") << three << "move" << 0 << 2 << QStringList{pcma, pcmu, g722};
        QTest::newRow("gsm ticked goes last") << three << "tick-gsm" << 0 << 0 << QStringList{pcmu, pcma, g722, gsm};
        QTest::newRow("untick the middle") << three << "untick-pcma" << 0 << 0 << QStringList{pcmu, g722};
        QTest::newRow("last one stays") << QStringList{pcma} << "untick-pcma" << 0 << 0 << QStringList{pcma};
    }
    void codecOrder()
    {
        QFETCH(QStringList, start);
        QFETCH(QString, action);
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QStringList, expected);
        signIn(true);
        SipAccountAdvancedSettingsLogic logic(input(start), &view);
        if (action == "move") {
            TestEnv::await(logic.reorderCodec(a, b));
        } else if (action == "tick-gsm") {
            TestEnv::await(logic.toggleCodec(gsm, true));
        } else {
            // True with three codecs, false with one. The toggle is called in both cases, so the
            // logic itself has to keep the last codec.
            QCOMPARE(logic.canUntick(pcma), start.size() > 1);
            TestEnv::await(logic.toggleCodec(pcma, false));
        }
        QCOMPARE(logic.codecs(), expected);
        logic.save();
        // Checked before first(), which needs a list that is not empty; a failed QCOMPARE leaves
        // the test here.
        QCOMPARE(view.closes.size(), 1);
        QCOMPARE(view.closes.first()->codecs, expected); // the round trip keeps the order
        QVERIFY(view.loginTexts.isEmpty());
    }

    void saveReturnsTheChoices()
    {
        signIn(true);
        SipAccountAdvancedSettingsLogic logic(input({pcmu}), &view);
        TestEnv::await(logic.chooseDtmfMode(DtmfMode::rfc2833));
        // An interval of 0 stops the save: the view stays open and the error is set. The same
        // logic then accepts 40, so a failed save does not block the next one.
        logic.setIntervalText(QStringLiteral("0"));
        logic.save();
        QVERIFY(view.closes.isEmpty());
        QCOMPARE(logic.intervalError(), std::optional<QString>("1〜99 秒の範囲で入力してください"));
        logic.setIntervalText(QStringLiteral("40"));
        logic.save();
        QCOMPARE(view.closes.size(), 1);
        const AdvancedSettings s = *view.closes.first();
        QCOMPARE(s.keepAliveInterval, 40);
        QCOMPARE(s.dtmfMode, DtmfMode::rfc2833);
        // A UDP account keeps its encryption although the field is hidden.
        QCOMPARE(s.mediaEncryption, MediaEncryption::required);
        QVERIFY(!logic.isTls());
    }

    // Without keep-alive the interval text is not checked: the empty text, which fails the rule
    // otherwise, lets the save through, and the interval 25 from the input comes back.
    void noKeepAliveReturnsTheGivenInterval()
    {
        signIn(true);
        SipAccountAdvancedSettingsLogic logic(input(), &view);
        TestEnv::await(logic.chooseKeepAliveMethod(KeepAliveMethod::none));
        logic.setIntervalText(QString());
        logic.save();
        QCOMPARE(view.closes.size(), 1);
        QCOMPARE(view.closes.first()->keepAliveMethod, KeepAliveMethod::none);
        QCOMPARE(view.closes.first()->keepAliveInterval, 25);
    }

    // The screen: a refused DTMF choice shows the previous mode again; TLS shows encryption;
    // the interval takes two digits at most.
    void screenSnapsBackAndHidesFields()
    {
        signIn(false);
        UiTestWindow w(QSize(480, 900));
        QVERIFY(w.exposed());
        auto *screen = new SipAccountAdvancedSettingsScreen(input({pcmu}, QStringLiteral("TLS")));
        w.navigator()->push(screen, SipAccountAdvancedSettingsScreen::routeName);
        QVERIFY(screen->encryptionSection()->isVisibleTo(screen));
        QCOMPARE(screen->intervalField()->edit()->maxLength(), 2);
        QTest::keyClicks(screen->intervalField()->edit(), QStringLiteral("1a23"));
        QCOMPARE(screen->intervalField()->edit()->text(), QStringLiteral("25")); // was "25": full
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_advanced_settings"));

        const int sipInfo = screen->dtmfChoice()->findText(QStringLiteral("SIP INFO"));
        // setCurrentIndex() does not emit activated(), which QComboBox sends for a user's choice,
        // so the test emits it itself.
        screen->dtmfChoice()->setCurrentIndex(sipInfo);
        emit screen->dtmfChoice()->activated(sipInfo);
        QTRY_VERIFY(PhoneTest::openDialog(w.window.get()));
        QCOMPARE(screen->dtmfChoice()->currentText(), QStringLiteral("オート（自動選択）"));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_advanced_settings_login_required"));
        PhoneTest::openDialog(w.window.get())->done(0);

        // Rows: PCMU enabled (cannot be unticked), then the five others.
        const auto rows = screen->codecRows();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows.first()->codecId(), pcmu);
        // The screen's side of canUntick(): the one enabled codec cannot be turned off.
        QVERIFY(!rows.first()->box()->isEnabled());
        QCOMPARE(rows.first()->objectName(), QStringLiteral("codec_PCMU/8000"));
    }

    void screenScreenshotSignedIn()
    {
        signIn(true);
        UiTestWindow w(QSize(480, 1000));
        QVERIFY(w.exposed());
        auto *screen = new SipAccountAdvancedSettingsScreen(input({pcmu, g722, pcma}, QStringLiteral("TLS")));
        w.navigator()->push(screen, SipAccountAdvancedSettingsScreen::routeName);
        // Down on the first row moves PCMU below G.722.
        emit screen->codecRows().first()->downButton()->click();
        // The move runs as a coroutine, so the order is polled and not read once.
        QTRY_COMPARE(screen->logic()->codecs(), (QStringList{g722, pcmu, pcma}));
        PhoneTest::shot(w.window.get(), QStringLiteral("sip_account_advanced_settings_tls"));
        screen->saveButton()->click();
        // Saving closes the screen, which takes it off the navigator.
        QTRY_COMPARE(w.navigator()->depth(), 1);
    }
};

APP_TEST(TestSipAccountAdvancedSettings);
#include "test_sip_account_advanced_settings.moc"
