/*
 * Exercises the AI agent settings of a chat room at two levels: the logic object against a
 * recording view, and the real page in a test window. Both talk to a scripted hub, so a test first
 * sets the replies for GET and PUT on one path, then builds the logic or page, acts, and reads the
 * last request, the recorded messages or the widgets. The default GET reply is set before each
 * test, and a test that needs other settings replaces it before loading. Audio goes to a recording
 * player whose state is static and is cleared between tests.
 */
#include "room_screens_fixture.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "base/app_exception.h"
#include "base/task_util.h"
#include "chat/screens/settings/chat_room_ai_agent_screen.h"
#include "chat/screens/settings/room_ai_agent_logic.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace RoomScreensTest;

namespace {
// Load and save share this path and differ in the method. The room number in it has to agree with
// the fixture's roomId, which the logic and the page are built with.
QString agentPath() { return QStringLiteral("/api/chat/rooms/7/ai-agent"); }

// A configuration with two presets (one with capture fields, one with samples only), two voices
// (one without a preview) and limits.
QByteArray config(const QString &settings = QStringLiteral("{}"), bool provisioned = false)
{
    // The limits are small so that tests can pass them: 3 common fields, 2 purposes, 2 fields per
    // purpose, 4 in total. Both placeholders are filled in one arg() call, so a percent sequence
    // inside the settings text would not be substituted again.
    return q(
        QStringLiteral(
            "{'settings':%1,'provisioned':%2,'default_first_message':'お電話ありがとうございます。',"
            "'default_closing_message':'失礼いたします。',"
            "'voices':[{'voice_id':'v1','name':'さくら','preview_url':'https://cdn.example/v1.mp3?sig=SECRET'},"
            "{'voice_id':'v2','name':'たろう'},{'voice_id':'v3','name':'平文','preview_url':'http://cdn.example/"
            "v3.mp3'}],"
            "'preset_templates':{'reception':{'label':'受付','system_prompt':'あなたは受付です。',"
            "'first_message':'はい、受付です。','closing_message':'ありがとうございました。',"
            "'capture_fields':['お名前','折り返し先']},'booking':{'label':'予約','system_prompt':'予約を受けます。',"
            "'first_message':'ご予約ですね。','closing_message':'お待ちしております。'}},"
            "'capture_samples':{'booking':[{'name':'予約','fields':['日時','人数']},{'name':'取消','fields':['予約番号'"
            "]}]},"
            "'capture_limits':{'fields':3,'purposes':2,'purpose_fields':2,'total':4}}")
            .arg(settings, provisioned ? QStringLiteral("true") : QStringLiteral("false")));
}

// Records what the logic plays. The state is static because the instances come from the factory
// and the tests hold no pointer to them; it therefore carries over from one test to the next
// unless init() clears it.
class FakePreviewPlayer : public AudioPreviewPlayer {
public:
    static inline QList<QUrl> played;
    static inline int stops = 0;
    static inline bool fail = false;

    void stop() override { ++stops; }
    QCoro::Task<> play(QUrl url) override
    {
        // Recorded before the failure is raised, so a failing playback still counts as one played
        // URL.
        played << url;
        if (fail) {
            throw AppException(QStringLiteral("no output"));
        }
        // Makes this function a coroutine. The exception above is then stored in the task and
        // reaches the caller when it awaits, not when it calls.
        co_return;
    }
};

// Collects what the logic asks of its page, in call order, so a test can also prove that nothing
// was shown or closed.
class FakeAgentView : public RoomAiAgentView {
public:
    QList<std::pair<QString, int>> messages;
    QList<bool> closed;
    // Scripted replies to the replace question; the tests push one before the call that may ask.
    Answers<bool> replace;
    QStringList questions;

    void showMessage(const QString &text, int durationMs) override { messages << std::make_pair(text, durationMs); }
    QCoro::Task<bool> confirmReplace(QString message) override
    {
        questions << message;
        co_return replace.next();
    }
    void close(bool result) override { closed << result; }
};

// A loaded logic with its view. The view is declared first because members are destroyed in
// reverse order: the logic holds a pointer to the view and must go before it.
struct Agent {
    FakeAgentView view;
    std::unique_ptr<RoomAiAgentLogic> logic;
    Agent()
    {
        logic = std::make_unique<RoomAiAgentLogic>(roomId, &view);
        // Loading is finished, well or badly, when the constructor returns. Replies for GET must
        // therefore be set before an Agent is created; a failed load does not throw here but shows
        // up in error().
        TestEnv::await(logic->load());
    }
};
} // namespace

// Qt Test runs initTestCase() once, then init() before each test function and again before each
// row of its _data table, so rows do not see one another's hub replies or player state.
class TestRoomAiAgent : public QObject {
    Q_OBJECT
    HubFixture f;

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        QVERIFY(f.start());
        // Has to be in place before a preview is played, or the logic would get a real audio
        // player.
        AudioPreviewPlayer::setFactoryForTests([] { return std::make_unique<FakePreviewPlayer>(); });
    }
    void cleanupTestCase()
    {
        // The factory is a static setting that would outlast this object, so it is taken out again
        // with an empty function.
        AudioPreviewPlayer::setFactoryForTests({});
        f.finish();
    }
    void init()
    {
        f.reset();
        // The reply for tests that don't care about stored settings: empty settings, not
        // provisioned. Calling on() again for the same path in a test takes its place.
        f.hub.on("GET", agentPath()).reply(200, config());
        FakePreviewPlayer::played.clear();
        FakePreviewPlayer::stops = 0;
        FakePreviewPlayer::fail = false;
    }

    // ---- pure helpers ----------------------------------------------------------------------------------

    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("three separators") << "a,b、c\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("empty piece dropped") << "a,,b" << QStringList{"a", "b"};
        QTest::newRow("full-width comma does not split") << "a，b" << QStringList{"a，b"};
        QTest::newRow("trimmed, repeats kept") << " x , x " << QStringList{"x", "x"};
        QTest::newRow("blank") << "  " << QStringList{};
    }
    // Pieces are trimmed and empty ones dropped, so blank text gives an empty list. Repeats
    // survive on purpose of the counters: "x, x" counts as two items there, while the total counts
    // it once.
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(RoomAiAgentLogic::split(text), items);
    }

    // A limit of 0 means there is no limit and so no counter at all. Reaching the limit already
    // changes the look: 3 of 3 is bold in its own colour, and 4 of 3 is bold in another.
    void counters_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("bold");
        QTest::newRow("no limit") << 5 << 0 << ""
                                  << "" << false;
        QTest::newRow("below") << 1 << 3 << "1/3"
                               << "#757575" << false;
        QTest::newRow("at the limit") << 3 << 3 << "3/3"
                                      << "#e64a19" << true;
        QTest::newRow("over") << 4 << 3 << "4/3"
                              << "#e53935" << true;
    }
    void counters()
    {
        QFETCH(int, count);
        QFETCH(int, limit);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QFETCH(bool, bold);
        const auto c = RoomAiAgentLogic::counter(count, limit);
        // An empty text column stands for "no counter"; the colour and bold columns of that row
        // are not looked at.
        QCOMPARE(c.has_value(), !text.isEmpty());
        if (c) {
            QCOMPARE(c->text, text);
            QCOMPARE(c->color.name(), color);
            QCOMPARE(c->bold, bold);
        }
    }

    // Three sources of the error text: a 403 gets a fixed sentence whatever the body says, a 422
    // shows the hub's own field error, and a 500 falls back to the generic sentence.
    void saveErrorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");
        const QString generic = QStringLiteral("保存に失敗しました。時間をおいて再度お試しください。");
        QTest::newRow("403") << 403 << q("{'message':'Forbidden'}") << "この操作はルームのオーナーのみ行えます。";
        QTest::newRow("422 with a field error")
            << 422 << q("{'errors':{'knowledge_url':['URL の形式が正しくありません。']}}")
            << "URL の形式が正しくありません。";
        QTest::newRow("500") << 500 << q("{'message':'Server Error'}") << generic;
    }
    void saveErrorTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        f.hub.on("PUT", agentPath()).reply(status, answer);
        Agent a;
        TestEnv::await(a.logic->save());
        QCOMPARE(a.logic->error(), std::optional<QString>(text));
        // The flag must drop on the failure path too, or the page would stay in its saving state.
        QVERIFY(!a.logic->saving());
        // No app message for a failed save, and the page stays.
        QVERIFY(a.view.messages.isEmpty());
        QVERIFY(a.view.closed.isEmpty());
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("AIエージェント設定の保存に失敗")));
    }

    // ---- load and apply ---------------------------------------------------------------------------------

    void loadFillsTheEditors()
    {
        // The settings leave out both greetings and the purposes, so this covers stored values,
        // defaults and the common list together.
        f.hub.on("GET", agentPath())
            .reply(200, config(QStringLiteral("{'preset':'reception','system_prompt':'指示','capture_fields':['a','b'],"
                                              "'voice_id':'v1','data_source_url':'https://s/x.csv',"
                                              "'data_source_columns':{'search':['日付'],'display':['日付','空き']}}")));
        Agent a;
        QVERIFY(!a.logic->loading());
        QCOMPARE(a.logic->instruction, QStringLiteral("指示"));
        // Empty greetings come from the hub's defaults.
        QCOMPARE(a.logic->firstMessage, QStringLiteral("お電話ありがとうございます。"));
        QCOMPARE(a.logic->closingMessage, QStringLiteral("失礼いたします。"));
        // Lists become editor text joined with a comma and a space, a form that split() turns back
        // into the same items.
        QCOMPARE(a.logic->commonFields, QStringLiteral("a, b"));
        QCOMPARE(a.logic->displayColumns, QStringLiteral("日付, 空き"));
        QCOMPARE(a.logic->preset(), std::optional<QString>(QStringLiteral("reception")));
        // Stored capture fields without purposes leave the switch off; stored purposes turn it on
        // at load.
        QVERIFY(!a.logic->usePurposes());
        QCOMPARE(a.logic->voiceId(), QStringLiteral("v1"));
    }

    // The two replies are served in order: the constructor's load takes the 500, the explicit
    // load() takes the configuration. The second load must also clear the error left by the first.
    void loadFailureAndReload()
    {
        f.hub.on("GET", agentPath()).reply(500, "{}").reply(200, config());
        Agent a;
        QVERIFY(!a.logic->config());
        QCOMPARE(a.logic->error(), std::optional<QString>(
                                       QStringLiteral("設定を読み込めませんでした。時間をおいて再度お試しください。")));
        QVERIFY(DebugLogger::instance().loggedForTests(QStringLiteral("AIエージェント設定の取得に失敗")));
        TestEnv::await(a.logic->load());
        QVERIFY(a.logic->config());
        QVERIFY(!a.logic->error());
    }

    // ---- the request ------------------------------------------------------------------------------------

    void requestFollowsTheHearingSwitch()
    {
        f.hub.on("PUT", agentPath()).reply(200, q("{'synced':true}"));
        Agent a;
        a.logic->commonFields = QStringLiteral("お名前, 折り返し先");
        a.logic->addPurpose();
        a.logic->setPurposeName(0, QStringLiteral("予約"));
        // The ideographic comma separates as well, so this row has two fields.
        a.logic->setPurposeFields(0, QStringLiteral("日時、人数"));
        a.logic->addPurpose();
        // This row never gets fields, which makes it incomplete and keeps it out of the request.
        a.logic->setPurposeName(1, QStringLiteral("名前だけ"));
        // A third row is accepted although the configuration's limit is 2; the limit feeds the
        // counter and does not block. Here the blank name is what makes the row incomplete.
        a.logic->addPurpose();
        a.logic->setPurposeName(2, QStringLiteral(" "));
        a.logic->setPurposeFields(2, QStringLiteral("a"));
        // Off: the common list, and the rows stay as typed.
        RoomAiAgentSettings off = a.logic->settingsToSave();
        QCOMPARE(off.captureFields, (QStringList{"お名前", "折り返し先"}));
        QVERIFY(off.capturePurposes.isEmpty());
        QCOMPARE(a.logic->purposes().size(), 3);
        // On: only complete rows, and no common list.
        a.logic->setUsePurposes(true);
        RoomAiAgentSettings on = a.logic->settingsToSave();
        QVERIFY(on.captureFields.isEmpty());
        QCOMPARE(on.capturePurposes, (QList<RoomAiAgentPurpose>{{QStringLiteral("予約"), {"日時", "人数"}}}));
        // Turning the switch leaves the common list out of the request but keeps its text in the
        // editor, so switching back loses nothing.
        QCOMPARE(a.logic->commonFields, QStringLiteral("お名前, 折り返し先"));
        // Defaults are filled in at load, not at save: a greeting the user clears goes out as an
        // empty string. The instruction is trimmed on the way out.
        a.logic->closingMessage.clear();
        a.logic->instruction = QStringLiteral("  指示  ");
        TestEnv::await(a.logic->save());
        // Compares the whole body, so key order and explicit nulls count too. An unset preset,
        // voice or URL is sent as null, and without a data source URL the columns key is absent
        // altogether.
        QCOMPARE(f.hub.lastRequest("PUT", agentPath()).body,
                 q("{'preset':null,'system_prompt':'指示','first_message':'お電話ありがとうございます。','closing_"
                   "message':'',"
                   "'language':'ja','knowledge_url':null,'capture_fields':[],'capture_purposes':[{'name':'予約',"
                   "'fields':['日時','人数']}],'voice_id':null,'data_source_url':null,'data_source_label':null}"));
    }

    // The other half of the rule: with a URL present the columns are sent, split into a list, and
    // the URL itself is trimmed.
    void dataSourceColumnsOnlyWithAUrl()
    {
        f.hub.on("PUT", agentPath()).reply(200, q("{'synced':true}"));
        Agent a;
        a.logic->sheetUrl = QStringLiteral(" https://docs.example/pub?output=csv ");
        a.logic->searchColumns = QStringLiteral("日付, メニュー");
        TestEnv::await(a.logic->save());
        const QJsonObject body = f.hub.lastRequest("PUT", agentPath()).jsonObject();
        QCOMPARE(body.value("data_source_url").toString(), QStringLiteral("https://docs.example/pub?output=csv"));
        QCOMPARE(body.value("data_source_columns").toObject().value("search").toArray().size(), 2);
    }

    // The counter beside a list counts items as typed, so "x, x" is 2 of 3, while the total counts
    // distinct items and gives 1. With purposes on, the rows hold a, b, c and a again: 3 distinct
    // items, with the common x no longer included.
    void totalCountsDistinctItems()
    {
        Agent a;
        a.logic->commonFields = QStringLiteral("x, x");
        QCOMPARE(a.logic->commonCounter()->text, QStringLiteral("2/3"));
        QCOMPARE(a.logic->captureTotalCount(), 1);
        a.logic->setUsePurposes(true);
        a.logic->addPurpose();
        a.logic->setPurposeFields(0, QStringLiteral("a, b, c"));
        a.logic->addPurpose();
        a.logic->setPurposeFields(0 + 1, QStringLiteral("a"));
        QCOMPARE(a.logic->captureTotalCount(), 3);
        // Over the limit shows red and is still saved.
        QCOMPARE(a.logic->purposeCounter(0)->text, QStringLiteral("3/2"));
        QCOMPARE(a.logic->purposesCounter()->text, QStringLiteral("2/2"));
    }

    // ---- save answers -----------------------------------------------------------------------------------

    void saveAnswers_data()
    {
        // A save the hub accepted but did not sync keeps the page open and shows its message for 8
        // seconds instead of 4. An empty or absent hub message is replaced by the standard
        // sentence.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("closes");
        QTest::newRow("synced, no message")
            << q("{'synced':true,'message':''}") << "設定を保存しました。" << 4000 << true;
        QTest::newRow("synced with the hub's message")
            << q("{'synced':true,'message':'反映しました'}") << "反映しました" << 4000 << true;
        QTest::newRow("not synced") << q("{'synced':false}") << "設定を保存しました。" << 8000 << false;
    }
    void saveAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        QFETCH(int, duration);
        QFETCH(bool, closes);
        f.hub.on("PUT", agentPath()).reply(200, answer);
        Agent a;
        TestEnv::await(a.logic->save());
        // Compares the full list, so a second message would fail the test as well.
        QCOMPARE(a.view.messages, (QList<std::pair<QString, int>>{{message, duration}}));
        QCOMPARE(a.view.closed, closes ? QList<bool>{true} : QList<bool>{});
    }

    // A save may still be running when the page goes away. After its answer arrives, the coroutine
    // must notice that the logic is gone and leave the view alone.
    void leavingWhileASaveRunsShowsNothing()
    {
        f.hub.on("PUT", agentPath()).reply(200, q("{'synced':true}")).hold().reply(200, "{}");
        auto a = std::make_unique<Agent>();
        auto task = a->logic->save();
        // The request must have reached the hub before the logic is destroyed; otherwise the test
        // would not cover a save in flight.
        QVERIFY(f.hub.waitForHeld(1));
        // Destroys the logic alone. The view stays alive so its lists can be read at the end, and
        // the answer is released after this, never before.
        a->logic.reset();
        f.hub.release();
        TestEnv::await(std::move(task));
        QVERIFY(a->view.messages.isEmpty());
        QVERIFY(a->view.closed.isEmpty());
    }

    // ---- presets and samples -------------------------------------------------------------------------------

    void presetOverTypedTextsAsksFirst()
    {
        // The typed instruction differs from the template's, so applying the preset would lose it.
        // Answering no must leave both the text and the preset as they were; answering yes
        // replaces the text and sets the preset.
        Agent a;
        a.logic->instruction = QStringLiteral("自分で書いた指示");
        a.view.replace.push(false);
        TestEnv::await(a.logic->applyPreset(QStringLiteral("reception")));
        QCOMPARE(a.view.questions.size(), 1);
        QCOMPARE(a.logic->instruction, QStringLiteral("自分で書いた指示"));
        QCOMPARE(a.logic->preset(), std::nullopt);
        a.view.replace.push(true);
        TestEnv::await(a.logic->applyPreset(QStringLiteral("reception")));
        QCOMPARE(a.logic->instruction, QStringLiteral("あなたは受付です。"));
        // This preset has capture fields and no samples, so it fills the common list and the
        // switch stays off.
        QCOMPARE(a.logic->commonFields, QStringLiteral("お名前, 折り返し先"));
        QCOMPARE(a.logic->preset(), std::optional<QString>(QStringLiteral("reception")));
        QVERIFY(!a.logic->usePurposes());
    }

    // Choosing no preset replaces no text, so there is nothing to confirm, even with an
    // instruction present.
    void freeSettingChangesOnlyThePreset()
    {
        f.hub.on("GET", agentPath())
            .reply(200, config(QStringLiteral("{'preset':'reception','system_prompt':'指示'}")));
        Agent a;
        TestEnv::await(a.logic->applyPreset(std::nullopt));
        QVERIFY(a.view.questions.isEmpty());
        QCOMPARE(a.logic->preset(), std::nullopt);
        QCOMPARE(a.logic->instruction, QStringLiteral("指示"));
        // A key without a template in the configuration is still taken over as the preset.
        TestEnv::await(a.logic->applyPreset(QStringLiteral("unknown")));
        QCOMPARE(a.logic->preset(), std::optional<QString>(QStringLiteral("unknown")));
    }

    void presetWithSamplesSwitchesToPurposes()
    {
        // The greetings are the defaults the hub fills in; they differ from the template, but no
        // text was typed over the template's: the instruction and the list are empty.
        f.hub.on("GET", agentPath())
            .reply(200, config(QStringLiteral(
                            "{'first_message':'ご予約ですね。','closing_message':'お待ちしております。'}")));
        Agent a;
        // Both greetings equal this template's and the instruction is empty, so nothing typed can
        // be lost and no answer is scripted.
        TestEnv::await(a.logic->applyPreset(QStringLiteral("booking")));
        QVERIFY(a.view.questions.isEmpty());
        QVERIFY(a.logic->usePurposes());
        // The preset's two samples become two rows, with each field list joined into editor text.
        QCOMPARE(a.logic->purposes(), (QList<AiAgentPurposeRow>{{QStringLiteral("予約"), QStringLiteral("日時, 人数")},
                                                                {QStringLiteral("取消"), QStringLiteral("予約番号")}}));
        QVERIFY(a.logic->samplesOffered());
    }

    void presetAsksBeforeReplacingTypedPurposeRows()
    {
        f.hub.on("GET", agentPath())
            .reply(200,
                   config(QStringLiteral("{'first_message':'ご予約ですね。','closing_message':'お待ちしております。',"
                                         "'capture_purposes':[{'name':'問い合わせ','fields':['内容']}]}")));
        Agent a;
        // Stored purposes have turned the switch on during load.
        QVERIFY(a.logic->usePurposes());
        a.view.replace.push(false);
        TestEnv::await(a.logic->applyPreset(QStringLiteral("booking")));
        // The four texts match the template or are empty; the typed rows alone make it ask.
        QCOMPARE(a.view.questions.size(), 1);
        // Answering no keeps the existing row, and the preset is not set either.
        QCOMPARE(a.logic->purposes().first().name, QStringLiteral("問い合わせ"));
        QCOMPARE(a.logic->preset(), std::nullopt);
    }

    void samplesOverNamedRowsAsk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asks");
        QTest::newRow("blank names: replaced at once") << " " << false;
        QTest::newRow("a name typed: asked") << "問い合わせ" << true;
    }
    void samplesOverNamedRowsAsk()
    {
        QFETCH(QString, name);
        QFETCH(bool, asks);
        // Samples are keyed by preset, so the stored preset has to be the one that has them.
        f.hub.on("GET", agentPath()).reply(200, config(QStringLiteral("{'preset':'booking'}")));
        Agent a;
        a.logic->setUsePurposes(true);
        a.logic->addPurpose();
        a.logic->setPurposeName(0, name);
        // Scripted for both rows of the table; with a blank name no question is asked and the
        // answer stays unused.
        a.view.replace.push(true);
        TestEnv::await(a.logic->applyCaptureSample());
        QCOMPARE(a.view.questions.size(), asks ? 1 : 0);
        // The samples replace the rows: the one added above plus two samples would otherwise make
        // three.
        QCOMPARE(a.logic->purposes().size(), 2);
    }

    // ---- voice preview ----------------------------------------------------------------------------------------

    void previewRules_data()
    {
        // The offered column is what canPreview() returns, played is the number of URLs that reach
        // the player, and message says whether the user is told of a failure.
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("played");
        QTest::addColumn<bool>("message");
        QTest::newRow("https preview plays") << "v1" << true << false << 1 << false;
        QTest::newRow("player fails") << "v1" << true << true << 1 << true;
        QTest::newRow("no preview URL") << "v2" << false << false << 0 << false;
        QTest::newRow("default voice") << "" << false << false << 0 << false;
        // Any preview URL is enough for the button to be offered; the scheme is checked at play
        // time. The player is then never reached, yet the user gets the same message as for a
        // failed playback.
        QTest::newRow("plain http is refused") << "v3" << true << false << 0 << true;
    }
    void previewRules()
    {
        QFETCH(QString, voice);
        QFETCH(bool, offered);
        QFETCH(bool, fails);
        QFETCH(int, played);
        QFETCH(bool, message);
        Agent a;
        FakePreviewPlayer::fail = fails;
        a.logic->setVoiceId(voice);
        QCOMPARE(a.logic->canPreview(), offered);
        // A player error is handled inside, so this await returns normally. For a voice without a
        // preview the call does nothing and shows nothing.
        TestEnv::await(a.logic->playVoicePreview());
        QCOMPARE(FakePreviewPlayer::played.size(), played);
        QVERIFY(!a.logic->previewing());
        QCOMPARE(a.view.messages.size(), message ? 1 : 0);
        if (message) {
            QCOMPARE(a.view.messages.first().first,
                     QStringLiteral("音声を再生できませんでした。時間をおいて試してください。"));
            // Logged without the URL's query (its signature).
            const QStringList lines = DebugLogger::instance().recentForTests().filter(QStringLiteral("試聴に失敗"));
            // Exactly one line is expected although two rows of the table fail, so the log must
            // not carry lines over between rows.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(!lines.first().contains(QStringLiteral("SECRET")) && !lines.first().contains(QLatin1Char('?')),
                     qPrintable(lines.first()));
        }
        if (played) {
            // The logic has to stop the player at least once around a playback; how often is left
            // open.
            QVERIFY(FakePreviewPlayer::stops >= 1);
            QCOMPARE(FakePreviewPlayer::played.first(), QUrl(QStringLiteral("https://cdn.example/v1.mp3?sig=SECRET")));
        }
    }

    // ---- the page ---------------------------------------------------------------------------------------------

    void pageShowsTheFormAndSaves()
    {
        // Three fields in one purpose against a limit of 2 give the "3/2" counter checked below,
        // and the default provisioned value of false brings up the notice.
        f.hub.on("GET", agentPath())
            .reply(200, config(QStringLiteral(
                            "{'preset':'booking','capture_purposes':[{'name':'予約','fields':['日時','人数',"
                            "'メニュー']}],'voice_id':'v1'}")));
        f.hub.on("PUT", agentPath()).reply(200, q("{'synced':true}"));
        UiTestWindow w(QSize(520, 1000));
        QVERIFY(w.exposed());
        // Shared with the coroutine, which may still be suspended when a failed check leaves this
        // function early.
        auto result = std::make_shared<std::optional<bool>>();
        // The lambda captures nothing and takes its data as parameters: parameters are copied into
        // the coroutine frame, while captures would live in the lambda object and could be gone on
        // resumption.
        auto run = [](QWidget *context, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
            *out = co_await ChatRoomAiAgentScreen::open(context, roomId);
        };
        fireAndForget(QStringLiteral("test"), run(w.home, result));
        // Read straight after the start, so open() has to push the page before it first suspends.
        auto *screen = qobject_cast<ChatRoomAiAgentScreen *>(w.navigator()->topPage());
        QVERIFY(screen);
        QCOMPARE(w.navigator()->topRouteName(), ChatRoomAiAgentScreen::routeName);
        // The form's widgets don't exist until the load has been answered, so wait for one of them
        // before looking up the rest.
        QVERIFY(waitUntil([&] { return screen->findChild<QComboBox *>(QStringLiteral("aiAgentPreset")) != nullptr; }));
        TestEnv::drainEvents();
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("aiAgentNotProvisioned")));
        QCOMPARE(screen->findChild<QComboBox *>(QStringLiteral("aiAgentPreset"))->currentText(),
                 QStringLiteral("予約"));
        QCOMPARE(screen->findChild<QComboBox *>(QStringLiteral("aiAgentVoice"))->currentText(),
                 QStringLiteral("さくら"));
        QVERIFY(screen->findChild<QPushButton *>(QStringLiteral("aiAgentPreview"))->isEnabled());
        QCOMPARE(screen->findChild<PlainLabel *>(QStringLiteral("purposeCounter"))->text(), QStringLiteral("3/2"));
        QVERIFY(screen->findChild<QPushButton *>(QStringLiteral("purposeSample")));
        saveWholeColumn(screen->findChild<QWidget *>(QStringLiteral("roomAdminContent")),
                        QStringLiteral("room_ai_agent_purposes"));
        Screenshots::save(w.window.get(), QStringLiteral("room_ai_agent_window"));
        // Typing goes into the logic; the switch turns to the common list.
        auto *prompt = screen->findChild<QPlainTextEdit *>(QStringLiteral("aiAgentInstruction"));
        prompt->setPlainText(QStringLiteral("あなたは〇〇店の予約受付です。"));
        screen->findChild<QAbstractButton *>(QStringLiteral("aiAgentUsePurposes"))->click();
        // The switch swaps the purpose rows for the common list, whose editor does not exist until
        // then.
        QVERIFY(waitUntil(
            [&] { return screen->findChild<QLineEdit *>(QStringLiteral("aiAgentCommonFields")) != nullptr; }));
        TestEnv::drainEvents();
        saveWholeColumn(screen->findChild<QWidget *>(QStringLiteral("roomAdminContent")),
                        QStringLiteral("room_ai_agent_common_list"));
        screen->findChild<QPushButton *>(QStringLiteral("aiAgentSave"))->click();
        // A synced save closes the page with true, which completes open() and fills the result.
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        QCOMPARE(**result, true);
        QCOMPARE(f.hub.lastRequest("PUT", agentPath()).jsonObject().value("system_prompt").toString(),
                 QStringLiteral("あなたは〇〇店の予約受付です。"));
    }

    // Builds the page directly instead of through open(), which keeps a pointer to it from the
    // start.
    void pageLoadErrorView()
    {
        f.hub.on("GET", agentPath()).reply(500, "{}");
        UiTestWindow w(QSize(520, 700));
        QVERIFY(w.exposed());
        auto *screen = new ChatRoomAiAgentScreen(roomId);
        fireAndForget(QStringLiteral("test"), w.navigator()->push(screen, ChatRoomAiAgentScreen::routeName));
        QVERIFY(waitUntil([&] { return screen->findChild<QWidget *>(QStringLiteral("aiAgentLoadError")) != nullptr; }));
        TestEnv::drainEvents();
        // The save button exists but must be hidden while there is nothing to save. isVisibleTo()
        // asks about the button relative to the page, whether or not the window itself is on
        // screen.
        QVERIFY(!screen->findChild<QPushButton *>(QStringLiteral("aiAgentSave"))->isVisibleTo(screen));
        Screenshots::save(w.window.get(), QStringLiteral("room_ai_agent_load_error"));
        // Changed before the click, so the reload gets the configuration and the form replaces the
        // error view.
        f.hub.on("GET", agentPath()).reply(200, config());
        screen->findChild<QPushButton *>(QStringLiteral("aiAgentReload"))->click();
        QVERIFY(waitUntil([&] { return screen->findChild<QComboBox *>(QStringLiteral("aiAgentPreset")) != nullptr; }));
        // Back leaves without a result: nothing is reloaded by the settings screen.
        QVERIFY(w.navigator()->back());
    }
};
// The class with Q_OBJECT is defined in this .cpp, so the generated moc code has to be included
// after it, as done below.
APP_TEST(TestRoomAiAgent);

#include "test_room_ai_agent.moc"
