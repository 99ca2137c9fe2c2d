/*
 * Runs the room settings screen's telephony actions against a scripted hub and checks what goes
 * over the wire. One HubFixture is started once and reset before each test, which then overrides
 * the default answers it cares about. Constructing Screen already loads the record, so a script
 * for that load must come first. A test queues the answer of a dialog on the view, awaits the
 * logic's action and compares the request body, the message and the number of new reads. Nothing
 * may be queued too late: the dialog answer has to be there before the action starts.
 */
#include "room_settings_fixture.h"
#include "test_registry.h"

#include <QTest>

using namespace RoomSettingsTest;
using namespace RoomSettingsRules;

// The telephony sections (incoming mode, announcement, recording, AI agent entry, no-answer
// action), the business hours and the call targets against the fake hub: every change is sent,
// then the record is read again.
class TestRoomTelephonyLogic : public QObject {
    Q_OBJECT
    HubFixture f;

    // The record is read from one path and most changes are written to another, so a test can
    // script the load and the save independently.
    QString settingsPath() const { return roomsPath(QStringLiteral("/telephony-settings")); }
    QString telephonyPath() const { return roomsPath(QStringLiteral("/telephony-mode")); }
    // Counts the reads so far, including the one made when the screen opens. Tests therefore take
    // the value after that and compare differences.
    int telephonyReads() const { return f.hub.requestCount("GET", telephonyPath()); }

private slots:
    // A failed check here makes Qt Test skip the test functions, so none of them runs without a
    // hub.
    void initTestCase() { QVERIFY(f.start()); }
    void cleanupTestCase() { f.finish(); }
    void init()
    {
        // The reset comes first, as the default answers have to be scripted on the clean hub. A
        // script a test adds later for the same path takes the place of the default.
        f.reset();
        scriptRoom(f.hub);
        f.hub.on("GET", telephonyPath()).reply(200, telephony());
        f.hub.on("PUT", settingsPath()).reply(200, "{}");
    }

    void telephonyGroupFollowsTheRecord_data()
    {
        // The third row looks like the second on screen: a failed load is treated as a room
        // without a number.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("group");
        QTest::newRow("number") << 200 << telephony() << true;
        QTest::newRow("no number") << 200 << q("{'has_phone_number':false}") << false;
        QTest::newRow("load failed") << 500 << QByteArray("{}") << false;
    }
    void telephonyGroupFollowsTheRecord()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, record);
        QFETCH(bool, group);
        // Has to stand before the screen is made, which loads the record at once; scripted later,
        // the default record would be shown.
        f.hub.on("GET", telephonyPath()).reply(status, record);
        Screen s;
        const auto sections = s.logic->sections();
        QCOMPARE(sections.contains(RoomSettingsSection::incomingMode), group);
        QCOMPARE(sections.contains(RoomSettingsSection::schedule), group);
        // The notification window is the counterpart of the telephony group: it is there exactly
        // when the group is not.
        QCOMPARE(sections.contains(RoomSettingsSection::notifyWindow), !group);
        // A failed load is silent.
        QVERIFY(s.view.messages.isEmpty());
    }

    void reloadFailureKeepsTheLastRecord()
    {
        // Answers are used up in order: the screen's own load takes the 200 and the explicit
        // reload below takes the 500.
        f.hub.on("GET", telephonyPath()).reply(200, telephony(QStringLiteral("queue"))).reply(500, "{}");
        Screen s;
        TestEnv::await(s.logic->loadTelephony());
        // The failed reload must not clear the record, or this would read an empty optional.
        QCOMPARE(s.logic->telephony()->incomingMode, QStringLiteral("queue"));
    }

    // ---- incoming mode --------------------------------------------------------------------------------

    void incomingModeSaves_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QString>("chosen"); // "<cancel>", "<nothing>" or a value
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QByteArray>("body"); // empty: nothing sent
        // The modes offered in any case; "announce" joins them only when the record reports a
        // sound.
        const QStringList four{"confbridge", "queue", "queue_linear", "none"};
        QTest::newRow("changed") << "queue" << false << "queue_linear"
                                 << "queue" << four << q("{'incoming_mode':'queue_linear'}");
        // Saving the stored value again is no change, so there is neither a request nor a message.
        QTest::newRow("stored one saved: nothing") << "queue" << false << "queue"
                                                   << "queue" << four << QByteArray();
        // "ai_agent" is not on offer, so the dialog starts at "none". Confirming that differs from
        // the stored value and is therefore written, although the user moved nothing.
        QTest::newRow("ai_agent saved unchanged writes none") << "ai_agent" << false << "none"
                                                              << "none" << four << q("{'incoming_mode':'none'}");
        QTest::newRow("announce offered with a sound")
            << "confbridge" << true << "announce"
            << "confbridge" << (four + QStringList{"announce"}) << q("{'incoming_mode':'announce'}");
        // A dialog confirmed without a choice is not a cancelled one: it writes "confbridge" over
        // the stored "queue".
        QTest::newRow("no choice reads as confbridge") << "queue" << false << "<nothing>"
                                                       << "queue" << four << q("{'incoming_mode':'confbridge'}");
        QTest::newRow("cancelled") << "queue" << false << "<cancel>"
                                   << "queue" << four << QByteArray();
    }
    // Takes one mode dialog from its offer to the saved record. An empty expected body stands for
    // three things at once: no PUT, no new read and no message.
    void incomingModeSaves()
    {
        QFETCH(QString, stored);
        QFETCH(bool, announce);
        QFETCH(QString, chosen);
        QFETCH(QString, start);
        QFETCH(QStringList, offered);
        QFETCH(QByteArray, body);
        f.hub.on("GET", telephonyPath())
            .reply(200, telephony(stored, announce ? QStringLiteral(",'announce_sound_available':true") : QString()));
        Screen s;
        // Two levels of optional: the outer one empty means the dialog was cancelled, the inner
        // one empty means it was confirmed without a value. The explicit optional type in the
        // other branches keeps the two apart.
        if (chosen == QLatin1String("<cancel>")) {
            s.view.modes.push(std::nullopt);
        } else if (chosen == QLatin1String("<nothing>")) {
            s.view.modes.push(std::optional<QString>());
        } else {
            s.view.modes.push(std::optional<QString>(chosen));
        }
        // Taken after the screen has opened, so its own load is not counted.
        const int readsBefore = telephonyReads();
        TestEnv::await(s.logic->editIncomingMode());
        // What the dialog was given: the modes to offer and the one selected at the start.
        QCOMPARE(s.view.modeArgs.first(), std::make_pair(offered, start));
        QCOMPARE(lastBody(f.hub, "PUT", settingsPath()), body);
        QCOMPARE(telephonyReads() - readsBefore, body.isEmpty() ? 0 : 1);
        QCOMPARE(s.view.lastMessage(), body.isEmpty() ? QString() : QStringLiteral("着信方式を更新しました"));
    }

    // A refused save shows the hub's text after the prefix and does not read the record again, as
    // nothing has changed there.
    void refusedModeShowsTheHubsText()
    {
        f.hub.on("PUT", settingsPath()).reply(403, q("{'message':'この操作はルームのオーナーのみ行えます。'}"));
        Screen s;
        s.view.modes.push(std::optional<QString>(QStringLiteral("queue")));
        const int readsBefore = telephonyReads();
        TestEnv::await(s.logic->editIncomingMode());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("更新失敗: この操作はルームのオーナーのみ行えます。"));
        QCOMPARE(telephonyReads(), readsBefore);
    }

    // ---- announcement -----------------------------------------------------------------------------------

    void announcement_data()
    {
        // The blank row shows that the text is trimmed before the empty check: spaces and a line
        // break alone count as no text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("female, trimmed") << "  只今留守にしております。 "
                                         << "female"
                                         << q("{'audio_text':'只今留守にしております。','gender':'female'}");
        QTest::newRow("male") << "ご用件をどうぞ"
                              << "male" << q("{'audio_text':'ご用件をどうぞ','gender':'male'}");
        QTest::newRow("blanks only: nothing sent") << "   \n "
                                                   << "female" << QByteArray();
    }
    void announcement()
    {
        QFETCH(QString, text);
        QFETCH(QString, gender);
        QFETCH(QByteArray, body);
        f.hub.on("POST", roomsPath(QStringLiteral("/announce-sound"))).reply(200, "{}");
        Screen s;
        // Gender comes before text here, the reverse of the columns above. Both are strings, so a
        // swap would compile and only show in the body.
        s.view.announcements.push(AnnounceSoundRequest{gender, text});
        TestEnv::await(s.logic->editAnnounceSound());
        QCOMPARE(lastBody(f.hub, "POST", roomsPath(QStringLiteral("/announce-sound"))), body);
        QCOMPARE(s.view.lastMessage(), body.isEmpty() ? QString() : QStringLiteral("音声を登録しました"));
    }

    void announcementDeletion_data()
    {
        // The question depends on the stored mode: deleting the sound while in "announce" also
        // changes how calls come in, in another mode it only removes a choice.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("message");
        QTest::newRow("in announce mode, 204")
            << "announce" << 204 << "登録した音声を削除します。着信方式は「一斉呼び出し」に戻ります。"
            << "音声を削除しました";
        QTest::newRow("other mode") << "queue" << 200
                                    << "登録した音声を削除します。着信方式で「音声再生」を選べなくなります。"
                                    << "音声を削除しました";
        // The answer carries no message, so the general sentence follows the prefix.
        QTest::newRow("refused") << "queue" << 500
                                 << "登録した音声を削除します。着信方式で「音声再生」を選べなくなります。"
                                 << "削除失敗: エラーが発生しました。ご不便をおかけし申し訳ございません。";
    }
    void announcementDeletion()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QString, question);
        QFETCH(QString, message);
        // The record has to report a registered sound in each row, whatever its mode.
        f.hub.on("GET", telephonyPath())
            .reply(200, telephony(mode, QStringLiteral(",'announce_sound_available':true")));
        // A 204 has no body, so this row also shows that success does not depend on JSON to parse.
        f.hub.on("DELETE", roomsPath(QStringLiteral("/announce-sound"))).reply(status, status == 204 ? "" : "{}");
        Screen s;
        // Confirms the question; the view keeps its text for the check below.
        s.view.announceDeletes.push(true);
        TestEnv::await(s.logic->deleteAnnounceSound());
        QCOMPARE(s.view.announceDeleteTexts, QStringList{question});
        QCOMPARE(s.view.lastMessage(), message);
        // The client changes no mode itself.
        QCOMPARE(f.hub.requestCount("PUT", settingsPath()), 0);
    }

    // ---- recording ---------------------------------------------------------------------------------------

    void recordingSwitches_data()
    {
        // The switches are separate members of the update, so a row names its member by number and
        // the test sets it in the switch below.
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("recording") << 0 << q("{'recording_enabled':false}");
        QTest::newRow("transcription") << 1 << q("{'transcription_enabled':false}");
        QTest::newRow("recording to the room") << 2 << q("{'recording_post_to_room_enabled':false}");
        QTest::newRow("transcription to the room") << 3 << q("{'transcription_post_to_room_enabled':false}");
    }
    void recordingSwitches()
    {
        QFETCH(int, which);
        QFETCH(QByteArray, body);
        // Only the first answer is held. A second save that got through would be answered at once
        // and show up in the PUT count.
        f.hub.on("PUT", settingsPath()).reply(200, "{}").hold().reply(200, "{}");
        Screen s;
        RoomTelephonySettingsUpdate u;
        // One member is set per row and the others stay unset. The body must then hold that single
        // key, so saving one switch cannot overwrite another.
        switch (which) {
        case 0:
            u.recordingEnabled = false;
            break;
        case 1:
            u.transcriptionEnabled = false;
            break;
        case 2:
            u.recordingPostToRoomEnabled = false;
            break;
        default:
            u.transcriptionPostToRoomEnabled = false;
        }
        // Started but not awaited: with the answer held, an await here would block before
        // release() is reached.
        auto task = s.logic->saveRecordingSettings(u);
        QVERIFY(f.hub.waitForHeld(1));
        // Every switch is locked while one is saved; a second flip meanwhile sends nothing.
        QVERIFY(s.logic->savingRecording());
        // Comes back while the first save is still held, which shows that the second flip is
        // dropped and not queued.
        TestEnv::await(s.logic->saveRecordingSettings(u));
        const int readsBefore = telephonyReads();
        f.hub.release();
        // The task is moved into the await, which finishes once the save and the read after it are
        // done.
        TestEnv::await(std::move(task));
        QCOMPARE(f.hub.requestCount("PUT", settingsPath()), 1);
        QCOMPARE(lastBody(f.hub, "PUT", settingsPath()), body);
        QCOMPARE(telephonyReads(), readsBefore + 1);
        QVERIFY(!s.logic->savingRecording());
        // No success message; the switch shows the reloaded record (still on in this fixture).
        QVERIFY(s.view.messages.isEmpty());
        QVERIFY(s.logic->telephony()->recordingEnabled);
    }

    // The switches report a failure without the "更新失敗: " prefix the mode dialog uses. The text is
    // taken from the field's error list, as the answer has no message of its own.
    void recordingFailureShowsTheTextAlone()
    {
        f.hub.on("PUT", settingsPath())
            .reply(422, q("{'errors':{'recording_enabled':['録音はプランに含まれていません。']}}"));
        Screen s;
        RoomTelephonySettingsUpdate u;
        u.recordingEnabled = false;
        TestEnv::await(s.logic->saveRecordingSettings(u));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("録音はプランに含まれていません。"));
        // The lock has to go after a failure too, or the switches would stay locked.
        QVERIFY(!s.logic->savingRecording());
    }

    // ---- AI agent entry --------------------------------------------------------------------------------

    void aiAgentScreenResult_data()
    {
        // The AI agent screen reports whether it saved something that reached the hub; only then
        // is the record here out of date and read again.
        QTest::addColumn<bool>("synced");
        QTest::addColumn<int>("reloads");
        QTest::newRow("synced save: reloaded") << true << 1;
        QTest::newRow("left without a synced save") << false << 0;
    }
    void aiAgentScreenResult()
    {
        QFETCH(bool, synced);
        QFETCH(int, reloads);
        Screen s;
        // The answer the opened screen will give on return; it has to be queued before
        // openAiAgent() asks for it.
        s.view.aiAgentResults.push(synced);
        const int before = telephonyReads();
        TestEnv::await(s.logic->openAiAgent());
        QCOMPARE(telephonyReads() - before, reloads);
    }

    // ---- no-answer action -------------------------------------------------------------------------------

    void noAnswer_data()
    {
        // A row gives the addition to the record, the choice made, the hub's status and then what
        // is expected: offer, body, progress steps and message.
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<QString>("message");
        const QStringList plain{"voicemail", "hangup"};
        const QStringList withAgent{"voicemail", "ai_agent", "hangup"};
        // Both flags are needed for the agent to be offered; the last row leaves out "configured"
        // and gets the plain list.
        const QString agent = QStringLiteral(",'ai_agent':{'available':true,'configured':true}");
        // The timeout goes along with the action in each row, so a save carries both: "hangup"
        // with 30 seconds gives ring_timeout 30.
        QTest::newRow("hang-up keeps the stored timeout")
            << QString() << "hangup" << 30 << 200 << plain << q("{'no_answer_action':'hangup','ring_timeout':30}")
            << QStringList{} << "応答が無かったときの動作を更新しました";
        // Switching to the agent from another action is the only case with a progress display, and
        // it has its own success message.
        QTest::newRow("enabling the agent")
            << agent << "ai_agent" << 45 << 200 << withAgent << q("{'no_answer_action':'ai_agent','ring_timeout':45}")
            << QStringList{"show:AIエージェントを有効化しています…", "hide"} << "AIエージェントを有効化しました";
        // The steps are the same as on success: the progress has to be closed before the failure
        // is shown, or it would stay on screen.
        QTest::newRow("enabling refused: progress closed")
            << agent << "ai_agent" << 30 << 500 << withAgent << q("{'no_answer_action':'ai_agent','ring_timeout':30}")
            << QStringList{"show:AIエージェントを有効化しています…", "hide"}
            << "更新失敗: エラーが発生しました。ご不便をおかけし申し訳ございません。";
        QTest::newRow("agent only available, not configured: not offered")
            << QStringLiteral(",'ai_agent':{'available':true}") << "voicemail" << 30 << 200 << plain
            << q("{'no_answer_action':'voicemail','ring_timeout':30}") << QStringList{}
            << "応答が無かったときの動作を更新しました";
    }
    void noAnswer()
    {
        QFETCH(QString, extra);
        QFETCH(QString, action);
        QFETCH(int, seconds);
        QFETCH(int, status);
        QFETCH(QStringList, offered);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, progress);
        QFETCH(QString, message);
        f.hub.on("GET", telephonyPath()).reply(200, telephony(QStringLiteral("queue"), extra));
        Screen s;
        // The list of progress steps gives their order but not where the request fell between
        // them, so the handler notes the state at the moment the PUT arrives.
        bool progressDuringPut = false;
        // Set after the screen exists, because the handler reads its view. It holds references to
        // locals of this test and must not run once the test has returned.
        f.hub.on("PUT", settingsPath()).handle([&](const RecordedRequest &) {
            progressDuringPut = s.view.progressShown;
            return FakeAnswer(status, "{}");
        });
        s.view.noAnswers.push(NoAnswerChoice{action, seconds});
        TestEnv::await(s.logic->editVoicemailSettings());
        QCOMPARE(s.view.noAnswerOffers.first(), offered);
        QCOMPARE(lastBody(f.hub, "PUT", settingsPath()), body);
        QCOMPARE(s.view.progress, progress);
        // Progress must be up during the request exactly in the rows that expect steps at all.
        QCOMPARE(progressDuringPut, !progress.isEmpty());
        QCOMPARE(s.view.lastMessage(), message);
    }

    // Choosing the agent when it is already the stored action enables nothing, so there is no
    // progress and the ordinary message appears. Only the stored action differs from the enabling
    // rows above.
    void agentAlreadyStoredSavesWithoutProgress()
    {
        f.hub.on("GET", telephonyPath())
            .reply(200, q("{'has_phone_number':true,'no_answer_action':'ai_agent','ai_agent':{'available':true,"
                          "'configured':true}}"));
        Screen s;
        s.view.noAnswers.push(NoAnswerChoice{QStringLiteral("ai_agent"), 30});
        TestEnv::await(s.logic->editVoicemailSettings());
        QVERIFY(s.view.progress.isEmpty());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("応答が無かったときの動作を更新しました"));
    }

    // Confirming without an action saves "voicemail", while the chosen seconds are kept: 20 goes
    // out as ring_timeout 20.
    void noChoiceReadsAsVoicemail()
    {
        Screen s;
        s.view.noAnswers.push(NoAnswerChoice{std::nullopt, 20});
        TestEnv::await(s.logic->editVoicemailSettings());
        QCOMPARE(lastBody(f.hub, "PUT", settingsPath()), q("{'no_answer_action':'voicemail','ring_timeout':20}"));
    }

    // ---- business hours ------------------------------------------------------------------------------------

    void scheduleSaves_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("body");
        // The test fills in the same draft for both rows, so here the other values are set and
        // still left out of the body.
        QTest::newRow("off: only enabled") << false << q("{'enabled':false}");
        // Weekdays go out in the order they were switched on, "wed" before "mon", not in calendar
        // order. A holiday without a name has no name key.
        QTest::newRow("on: everything")
            << true
            << q("{'enabled':true,'weekdays':['wed','mon'],'opening_hour_start':'10:00','opening_hour_end':'19:30',"
                 "'closing_action':'hangup','sync_japanese_holidays':true,'holidays':[{'date':'2025-03-07'},"
                 "{'date':'2025-05-01','name':'創立記念日'}]}");
    }
    void scheduleSaves()
    {
        QFETCH(bool, enabled);
        QFETCH(QByteArray, body);
        f.hub.on("PUT", roomsPath(QStringLiteral("/telephony-schedule"))).reply(200, "{}");
        Screen s;
        // The default record adds no weekdays or holidays of its own, so the body holds just what
        // is set below.
        ScheduleDraft d = ScheduleDraft::fromTelephony(*s.logic->telephony());
        d.enabled = enabled;
        d.setWeekday(QStringLiteral("wed"), true);
        d.setWeekday(QStringLiteral("mon"), true);
        d.openingStart = QStringLiteral("10:00");
        d.openingEnd = QStringLiteral("19:30");
        d.setClosingAction(QStringLiteral("hangup"));
        d.syncJapaneseHolidays = true;
        d.addHoliday(QDate(2025, 3, 7));
        d.addHoliday(QDate(2025, 5, 1));
        // Index 1 is the second holiday added, 1 May; the first one stays unnamed.
        d.setHolidayName(1, QStringLiteral("創立記念日"));
        s.view.schedules.push(d);
        const int before = telephonyReads();
        TestEnv::await(s.logic->editSchedule());
        QCOMPARE(lastBody(f.hub, "PUT", roomsPath(QStringLiteral("/telephony-schedule"))), body);
        // Schedules have a path of their own but are read back through the same record.
        QCOMPARE(telephonyReads(), before + 1);
        QCOMPARE(s.view.lastMessage(), QStringLiteral("営業時間スケジュールを更新しました"));
    }

    // Checks the draft handed to the editor, which the view keeps even when the dialog is
    // cancelled.
    void scheduleEditorStartsFromTheRecord()
    {
        // No opening hours in this record, so the draft has to supply its default of 09:00. The
        // weekdays keep the record's order, "sat" before "mon".
        f.hub.on("GET", telephonyPath())
            .reply(200, q("{'has_phone_number':true,'schedule_enabled':true,'schedule_weekdays':['sat','mon'],"
                          "'holidays':[{'date':'2025-01-02','name':'休み'}],'sync_japanese_holidays':true}"));
        Screen s;
        // An empty optional is a cancelled editor.
        s.view.schedules.push(std::nullopt);
        TestEnv::await(s.logic->editSchedule());
        const ScheduleDraft &d = s.view.scheduleStarts.first();
        QVERIFY(d.enabled && d.syncJapaneseHolidays);
        QCOMPARE(d.weekdays, (QStringList{QStringLiteral("sat"), QStringLiteral("mon")}));
        QCOMPARE(d.openingStart, QStringLiteral("09:00"));
        QCOMPARE(d.holidays.first().name, std::optional<QString>(QStringLiteral("休み")));
        // Cancelled: nothing sent.
        QCOMPARE(f.hub.requestCount("PUT", roomsPath(QStringLiteral("/telephony-schedule"))), 0);
    }

    void scheduleRefusedWithFieldErrors()
    {
        // The answer carries three texts. The one for opening_hour_end is shown: a field error
        // goes before the general message, and the weekday error is not added.
        f.hub.on("PUT", roomsPath(QStringLiteral("/telephony-schedule")))
            .reply(422, q("{'message':'入力内容に誤りがあります','errors':{'opening_hour_end':['"
                          "終了時刻は開始時刻より後にしてください。'],"
                          "'weekdays':['x']}}"));
        Screen s;
        ScheduleDraft d;
        d.enabled = true;
        s.view.schedules.push(d);
        const int before = telephonyReads();
        TestEnv::await(s.logic->editSchedule());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("更新失敗: 終了時刻は開始時刻より後にしてください。"));
        // No new read after a refusal.
        QCOMPARE(telephonyReads(), before);
    }

    // ---- call targets -------------------------------------------------------------------------------------

    void callTargetsSaveSendsBothLists()
    {
        // In "queue" the seconds are neither shown nor edited, and go back as they were.
        f.hub.on("GET", telephonyPath())
            .reply(200,
                   telephony(QStringLiteral("queue"),
                             QStringLiteral(",'ring_members':[{'user_id':11,'name':'A','ring':true,'ring_order':3,"
                                            "'ring_timeout':20},{'user_id':12,'name':'B','ring':false,'ring_order':1}],"
                                            "'external_forwards':[{'number':'0311112222','name':'本社',"
                                            "'ring_timeout':15}]")));
        Screen s;
        // The draft goes back unedited, so each difference between record and body comes from the
        // conversion alone.
        s.view.callTargets.push(CallTargetsDraft::fromTelephony(*s.logic->telephony()));
        const int before = telephonyReads();
        TestEnv::await(s.logic->editExternalForwards());
        // The second argument tells the dialog whether the mode is linear: false for "queue", true
        // for "queue_linear" in the next test.
        QCOMPARE(s.view.callTargetArgs.first().second, false);
        // ring_order is renumbered by place in the list: user 11 goes from 3 to 0 and user 12
        // keeps 1. Members are sent without their name, and a missing timeout becomes an explicit
        // null.
        QCOMPARE(lastBody(f.hub, "PUT", settingsPath()),
                 q("{'external_forwards':[{'number':'0311112222','name':'本社','ring_timeout':15}],"
                   "'ring_members':[{'user_id':11,'ring':true,'ring_order':0,'ring_timeout':20},"
                   "{'user_id':12,'ring':false,'ring_order':1,'ring_timeout':null}]}"));
        // The save is silent, so the new read is the only sign of success.
        QCOMPARE(telephonyReads(), before + 1);
        QVERIFY(s.view.messages.isEmpty());
    }

    void callTargetsLinearDialog()
    {
        Screen s;
        // Scripted after the screen opened with the default record, so the explicit load below is
        // needed before the logic knows the linear mode.
        f.hub.on("GET", telephonyPath()).reply(200, telephony(QStringLiteral("queue_linear")));
        TestEnv::await(s.logic->loadTelephony());
        // Cancelled: the dialog arguments are still recorded, and no PUT follows.
        s.view.callTargets.push(std::nullopt);
        TestEnv::await(s.logic->editExternalForwards());
        QCOMPARE(s.view.callTargetArgs.first().second, true);
        QCOMPARE(f.hub.requestCount("PUT", settingsPath()), 0);
    }

    void callTargetsFailureUsesTheUsersSentence_data()
    {
        // With a message in the answer, that text follows the prefix; with an empty object the
        // general sentence does.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("422 with the hub's reason")
            << 422 << q("{'message':'番号が不正です'}") << "保存できませんでした: 番号が不正です";
        QTest::newRow("500") << 500 << QByteArray("{}")
                             << "保存できませんでした: エラーが発生しました。ご不便をおかけし申し訳ございません。";
    }
    void callTargetsFailureUsesTheUsersSentence()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        f.hub.on("GET", telephonyPath()).reply(200, telephony(QStringLiteral("queue")));
        f.hub.on("PUT", settingsPath()).reply(status, answer);
        Screen s;
        // Built by hand, not from the record. The row has to be added before its number can be
        // set, and the number is passed on to the hub, whose refusal is what counts here.
        CallTargetsDraft d;
        d.addRow();
        d.rows[0].number = QStringLiteral("090-xxxx");
        s.view.callTargets.push(d);
        TestEnv::await(s.logic->editExternalForwards());
        // Not the raw "Exception: ..." form of the error.
        QCOMPARE(s.view.lastMessage(), message);
    }

    // A broken connection gives no answer to take a text from. The wording is left open: the
    // prefix must be there, and neither the hub's address nor an exception name may appear.
    void callTargetsNetworkFailureIsNotTechnical()
    {
        Screen s;
        s.view.callTargets.push(CallTargetsDraft{});
        // Only the save is cut off; the record was loaded when the screen opened.
        f.hub.on("PUT", settingsPath()).drop();
        TestEnv::await(s.logic->editExternalForwards());
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("保存できませんでした: ")));
        // Prints the whole message on failure, since a bare check would not show which address
        // slipped in.
        QVERIFY2(!s.view.lastMessage().contains(QStringLiteral("127.0.0.1")), qPrintable(s.view.lastMessage()));
        QVERIFY(!s.view.lastMessage().contains(QStringLiteral("Exception")));
    }
};
APP_TEST(TestRoomTelephonyLogic);

#include "test_room_telephony_logic.moc"
