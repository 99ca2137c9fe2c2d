#include "room_settings_fixture.h"
#include "test_registry.h"

#include "platform/clipboard.h"

#include <QTest>

using namespace RoomSettingsTest;
using namespace RoomSettingsRules;

// The frame and the general sections, the phone and fax numbers and the webhooks, against the
// fake hub over HTTP.
class TestRoomSettingsLogic : public QObject {
    Q_OBJECT
    HubFixture f;

private slots:
    void initTestCase() { QVERIFY(f.start()); }
    void cleanupTestCase() { f.finish(); }
    void init()
    {
        f.reset();
        scriptRoom(f.hub);
    }

    // ---- frame ---------------------------------------------------------------------------------------

    void openStartsTheFourLoadersSideBySide()
    {
        for (const QString &path :
             {roomPath(QStringLiteral("/users")), roomsPath(QStringLiteral("/phone-number-request")),
              roomsPath(QStringLiteral("/telephony-mode")), roomPath()}) {
            f.hub.on("GET", path).hold();
        }
        FakeRoomSettingsView view;
        RoomSettingsLogic logic(room(), &view);
        logic.open();
        // All four are asked before any has been answered.
        QVERIFY(f.hub.waitForHeld(4));
        QCOMPARE(f.hub.requestCount(), 4);
        QVERIFY(logic.loadingPhoneInfo());
        QVERIFY(!logic.isOwner());
        f.hub.release();
        QVERIFY(
            waitUntil([&] { return !logic.loadingPhoneInfo() && logic.telephony() && logic.webhooksUnavailable(); }));
    }

    void answersAfterTheScreenClosedChangeNothing()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).reply(500, "{}").hold().reply(500, "{}");
        auto view = std::make_unique<FakeRoomSettingsView>();
        auto logic = std::make_unique<RoomSettingsLogic>(room(), view.get());
        logic->open();
        QVERIFY(f.hub.waitForHeld(1));
        logic.reset();
        // The failing answer arrives for a screen that is gone: no message, no crash, no log line.
        QCOMPARE(f.hub.release(), 1);
        QVERIFY(TestEnv::awaitError(ChatApiService::fetchRoomUsers(roomId)).has_value());
        TestEnv::drainEvents();
        QVERIFY(view->messages.isEmpty());
        QCOMPARE(DebugLogger::instance().recentForTests().filter(QStringLiteral("userFacingError")).size(), 0);
    }

    void resultOfLeaving_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("result");
        QTest::newRow("right after opening") << "none" << QVariant(false);
        QTest::newRow("after a rename") << "rename" << QVariant(true);
        QTest::newRow("after a level change") << "level" << QVariant(true);
        QTest::newRow("after only a webhook was issued") << "webhook" << QVariant(false);
        QTest::newRow("after only a number request") << "number" << QVariant(false);
        QTest::newRow("after a failed rename") << "failedRename" << QVariant(false);
    }
    void resultOfLeaving()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, result);
        f.hub.on("POST", roomPath(QStringLiteral("/name")))
            .reply(action == QLatin1String("failedRename") ? 500 : 200, "{}");
        f.hub.on("POST", roomPath(QStringLiteral("/webhooks")))
            .reply(201, q("{'webhook':{'id':3,'url':'https://hub.example/h/x'}}"));
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}");
        f.hub.on("POST", roomPath(QStringLiteral("/notification-level"))).reply(200, "{}");
        Screen s;
        if (action == QLatin1String("rename") || action == QLatin1String("failedRename")) {
            s.view.roomNames.push(QStringLiteral("営業二部"));
            TestEnv::await(s.logic->editRoomName());
        } else if (action == QLatin1String("level")) {
            TestEnv::await(s.logic->setNotificationLevel(QStringLiteral("mentions")));
        } else if (action == QLatin1String("webhook")) {
            TestEnv::await(s.logic->createWebhook());
        } else if (action == QLatin1String("number")) {
            s.view.numberRequests.push(QStringLiteral("monthly"));
            TestEnv::await(s.logic->submitPhoneRequest());
        }
        s.logic->leave();
        QCOMPARE(s.view.closedWith, QList<QVariant>{result});
    }

    void ownerOnlyOnceTheMemberListSaysSo_data()
    {
        QTest::addColumn<QString>("users");
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner id equals mine") << "{'room':{'owner_user_id':1},'users':[]}" << true;
        QTest::newRow("owner id as digits") << "{'room':{'owner_user_id':'1'},'users':[]}" << true;
        QTest::newRow("someone else") << "{'room':{'owner_user_id':2},'users':[]}" << false;
        QTest::newRow("no owner named") << "{'users':[]}" << false;
    }
    void ownerOnlyOnceTheMemberListSaysSo()
    {
        QFETCH(QString, users);
        QFETCH(bool, owner);
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).reply(200, q(users));
        Screen s;
        QCOMPARE(s.logic->isOwner(), owner);
        QCOMPARE(s.logic->sections().contains(RoomSettingsSection::deleteRoom), owner);
    }

    // ---- header ------------------------------------------------------------------------------------

    void renameRules_data()
    {
        QTest::addColumn<QString>("typed"); // "<cancel>" for a cancelled dialog
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("new name") << "営業二部" << q("{'name':'営業二部'}") << "ルーム名を更新しました";
        QTest::newRow("same name: nothing sent") << "営業部" << QByteArray() << "";
        QTest::newRow("blanks: nothing sent") << "" << QByteArray() << "";
        QTest::newRow("cancelled") << "<cancel>" << QByteArray() << "";
    }
    void renameRules()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        f.hub.on("POST", roomPath(QStringLiteral("/name"))).reply(200, "{}");
        Screen s;
        s.view.roomNames.push(typed == QLatin1String("<cancel>") ? std::nullopt : std::optional<QString>(typed));
        TestEnv::await(s.logic->editRoomName());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/name"))), body);
        QCOMPARE(s.view.lastMessage(), message);
        QCOMPARE(s.logic->title(), (body.isEmpty() ? QStringLiteral("営業部") : typed) + QStringLiteral(" の設定"));
    }

    void renameRefusedShowsTheHubsReason()
    {
        f.hub.on("POST", roomPath(QStringLiteral("/name")))
            .reply(422, q("{'message':'入力エラー','errors':{'name':['ルーム名は50文字以内で入力してください。']}}"));
        Screen s;
        s.view.roomNames.push(QStringLiteral("新しい名前"));
        TestEnv::await(s.logic->editRoomName());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("更新失敗: ルーム名は50文字以内で入力してください。"));
        QCOMPARE(s.logic->roomName(), QStringLiteral("営業部"));
        QVERIFY(!s.logic->changed());
    }

    void iconUpload_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("url");
        QTest::newRow("new URL") << q("{'icon_url':'https://cdn.example/i/7.png'}") << "https://cdn.example/i/7.png";
        QTest::newRow("no URL in the answer: the old one stays") << q("{}") << "https://cdn.example/old.png";
    }
    void iconUpload()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, url);
        f.hub.on("POST", roomPath(QStringLiteral("/icon"))).reply(200, answer);
        ChatRoom r = room();
        r.iconUrl = QStringLiteral("https://cdn.example/old.png");
        Screen s(r);
        const qint64 versionBefore = s.logic->iconVersion().toLongLong();
        s.view.icons.push(PickedAvatar{QByteArray("PNGDATA"), QStringLiteral("icon.png")});
        TestEnv::await(s.logic->changeRoomIcon());
        const auto part =
            f.hub.lastRequest("POST", roomPath(QStringLiteral("/icon"))).multipartPart(QStringLiteral("icon"));
        QVERIFY(part);
        QCOMPARE(part->data, QByteArray("PNGDATA"));
        QCOMPARE(s.logic->iconUrl(), std::optional<QString>(url));
        // Renewed to the time of the upload.
        QVERIFY(s.logic->iconVersion().toLongLong() >= versionBefore);
        QCOMPARE(*s.logic->iconImageUrl(), url + QStringLiteral("?v=") + s.logic->iconVersion());
        QVERIFY(s.logic->changed());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("ルームアイコンを更新しました"));
    }

    void iconUrlWithAQueryKeepsIt()
    {
        ChatRoom r = room();
        r.iconUrl = QStringLiteral("https://cdn.example/i.png?sig=abc");
        Screen s(r);
        QCOMPARE(*s.logic->iconImageUrl(),
                 QStringLiteral("https://cdn.example/i.png?sig=abc&v=") + s.logic->iconVersion());
    }

    // ---- notification level --------------------------------------------------------------------------

    void levelMovesAtOnceAndBackOnFailure()
    {
        f.hub.on("POST", roomPath(QStringLiteral("/notification-level"))).reply(500, "{}").hold().reply(500, "{}");
        ChatRoom r = room();
        r.muted = true;
        Screen s(r);
        QCOMPARE(s.logic->notificationLevel(), QStringLiteral("none"));
        auto task = s.logic->setNotificationLevel(QStringLiteral("mentions"));
        QVERIFY(f.hub.waitForHeld(1));
        // Moved before the hub answered, and locked meanwhile.
        QCOMPARE(s.logic->notificationLevel(), QStringLiteral("mentions"));
        QVERIFY(s.logic->savingLevel());
        TestEnv::await(s.logic->setNotificationLevel(QStringLiteral("all")));
        QCOMPARE(f.hub.requestCount("POST", roomPath(QStringLiteral("/notification-level"))), 1);
        f.hub.release();
        TestEnv::await(std::move(task));
        QCOMPARE(s.logic->notificationLevel(), QStringLiteral("none"));
        QVERIFY(!s.logic->savingLevel());
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("通知設定の変更に失敗しました: ")));
        QVERIFY(!s.logic->changed());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/notification-level"))), q("{'level':'mentions'}"));
    }

    // ---- notify window ---------------------------------------------------------------------------------

    void notifyWindowLoadedFromTheRoom()
    {
        Screen s;
        QCOMPARE(s.logic->notifyStart(), std::optional(TimeOfDay{9, 0}));
        QCOMPARE(s.logic->notifyEnd(), std::optional(TimeOfDay{18, 0}));
    }

    void notifyWindowSaveRules()
    {
        f.hub.on("POST", roomPath(QStringLiteral("/notify-window"))).reply(200, "{}");
        f.hub.on("GET", roomPath()).reply(200, q("{'room':{'id':7,'name':'営業部'}}"));
        Screen s;
        // Only the start: refused before anything is sent.
        s.view.times.push(TimeOfDay{8, 30});
        TestEnv::await(s.logic->pickWindowTime(true));
        TestEnv::await(s.logic->saveNotifyWindow());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("開始と終了の両方を指定してください"));
        QCOMPARE(f.hub.requestCount("POST", roomPath(QStringLiteral("/notify-window"))), 0);
        // Both: sent as texts.
        s.view.times.push(TimeOfDay{17, 5});
        TestEnv::await(s.logic->pickWindowTime(false));
        TestEnv::await(s.logic->saveNotifyWindow());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/notify-window"))),
                 q("{'start':'08:30','end':'17:05'}"));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("通知時間を保存しました"));
        // Cleared: both null.
        TestEnv::await(s.logic->clearNotifyWindow());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/notify-window"))), q("{'start':null,'end':null}"));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("通知時間を解除しました"));
        QVERIFY(!s.logic->notifyStart() && !s.logic->notifyEnd());
        QVERIFY(s.logic->changed());
    }

    void failedClearingPutsThePreviousTimesBack()
    {
        f.hub.on("POST", roomPath(QStringLiteral("/notify-window"))).reply(500, "{}");
        Screen s;
        TestEnv::await(s.logic->clearNotifyWindow());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/notify-window"))), q("{'start':null,'end':null}"));
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("保存に失敗しました: ")));
        // The hub still applies its window, and the screen says so.
        QCOMPARE(s.logic->notifyStart(), std::optional(TimeOfDay{9, 0}));
        QCOMPARE(s.logic->notifyEnd(), std::optional(TimeOfDay{18, 0}));
        QVERIFY(!s.logic->savingWindow());
        QVERIFY(!s.logic->changed());
    }

    void cancelledTimePickerChangesNothing()
    {
        Screen s;
        s.view.times.push(std::nullopt);
        TestEnv::await(s.logic->pickWindowTime(true));
        QCOMPARE(s.logic->notifyStart(), std::optional(TimeOfDay{9, 0}));
    }

    // ---- deletion --------------------------------------------------------------------------------------

    void deletion_data()
    {
        QTest::addColumn<QByteArray>("phoneInfo");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("deletes");
        QTest::addColumn<QString>("outcome"); // "deleted", "stays", message text
        QTest::newRow("confirmed") << q("{'is_org_admin':false}") << true << 200 << 0 << 1 << "deleted";
        QTest::newRow("cancelled") << q("{'is_org_admin':false}") << false << 200 << 0 << 0 << "stays";
        QTest::newRow("hub refuses: 403")
            << q("{'is_org_admin':false}") << true << 403 << 0 << 1 << "削除に失敗しました: 権限がありません";
        QTest::newRow("number, not org admin: refusal only")
            << q("{'phone_number':'0501234567','is_org_admin':false}") << true << 200 << 1 << 0 << "stays";
        QTest::newRow("number, org admin")
            << q("{'phone_number':'0501234567','is_org_admin':true}") << true << 200 << 0 << 1 << "deleted";
    }
    void deletion()
    {
        QFETCH(QByteArray, phoneInfo);
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(int, refusals);
        QFETCH(int, deletes);
        QFETCH(QString, outcome);
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, phoneInfo);
        f.hub.on("DELETE", roomPath()).reply(status, "{}");
        Screen s;
        s.view.deleteConfirmations.push(confirm);
        TestEnv::await(s.logic->deleteRoom());
        QCOMPARE(s.view.deleteRefusals, refusals);
        QCOMPARE(f.hub.requestCount("DELETE", roomPath()), deletes);
        if (outcome == QLatin1String("deleted")) {
            QCOMPARE(s.view.closedWith, QList<QVariant>{QVariant(QStringLiteral("deleted"))});
        } else {
            QVERIFY(s.view.closedWith.isEmpty());
            QVERIFY(!s.logic->deleting());
            if (outcome != QLatin1String("stays")) {
                QCOMPARE(s.view.lastMessage(), outcome);
            }
        }
    }

    void sipVariantAlwaysAsksBeforeDeleting()
    {
        f.reset(AppVariantId::sip);
        scriptRoom(f.hub);
        f.hub.on("DELETE", roomPath()).reply(200, "{}");
        Screen s;
        QVERIFY(!s.logic->phoneInfo());
        QCOMPARE(f.hub.requestCount("GET", roomsPath(QStringLiteral("/phone-number-request"))), 0);
        QCOMPARE(f.hub.requestCount("GET", roomsPath(QStringLiteral("/telephony-mode"))), 0);
        s.view.deleteConfirmations.push(true);
        TestEnv::await(s.logic->deleteRoom());
        QCOMPARE(s.view.deleteRefusals, 0);
        QCOMPARE(s.view.deleteConfirmations.asked, 1);
        QCOMPARE(s.view.closedWith.size(), 1);
    }

    // ---- phone and fax numbers ----------------------------------------------------------------------

    void numberRequestBodies_data()
    {
        QTest::addColumn<bool>("fax");
        QTest::addColumn<bool>("yearlyOffered");
        QTest::addColumn<QString>("billing");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString voice = QStringLiteral("電話番号を申請しました。審査をお待ちください。");
        const QString fax = QStringLiteral("FAX 番号を申請しました。審査をお待ちください。");
        QTest::newRow("voice, monthly") << false << true << "monthly" << q("{}") << voice;
        QTest::newRow("voice, yearly") << false << true << "yearly" << q("{'billing_interval':'yearly'}") << voice;
        QTest::newRow("fax, monthly") << true << true << "monthly" << q("{'kind':'fax'}") << fax;
        QTest::newRow("fax, yearly") << true << true << "yearly" << q("{'kind':'fax','billing_interval':'yearly'}")
                                     << fax;
        QTest::newRow("yearly not offered") << false << false << "monthly" << q("{}") << voice;
    }
    void numberRequestBodies()
    {
        QFETCH(bool, fax);
        QFETCH(bool, yearlyOffered);
        QFETCH(QString, billing);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request")))
            .reply(200,
                   q(QStringLiteral("{'is_org_admin':true,'can_request_fax':true,'phone_number_yearly_enabled':%1}")
                         .arg(yearlyOffered ? "true" : "false")));
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}");
        Screen s;
        s.view.numberRequests.push(billing);
        TestEnv::await(s.logic->submitPhoneRequest(fax));
        QCOMPARE(s.view.numberRequestArgs, (QList<std::pair<bool, bool>>{{fax, yearlyOffered}}));
        QCOMPARE(lastBody(f.hub, "POST", roomsPath(QStringLiteral("/phone-number-request"))), body);
        QCOMPARE(s.view.lastMessage(), message);
        // The request is followed by a reload of the numbers.
        QCOMPARE(f.hub.requestCount("GET", roomsPath(QStringLiteral("/phone-number-request"))), 2);
        QVERIFY(!s.logic->requestingPhone() && !s.logic->requestingFax());
    }

    void acceptedRequestStaysPendingUntilAReloadSucceeds()
    {
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request")))
            .reply(200, q("{'is_org_admin':true,'can_request_fax':true}"))
            .reply(500, "{}")
            .reply(200, q("{'is_org_admin':true,'can_request_fax':true}"));
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}");
        Screen s;
        QCOMPARE(s.logic->phoneCard(), PhoneNumberCard::request);
        s.view.numberRequests.push(QStringLiteral("monthly"));
        TestEnv::await(s.logic->submitPhoneRequest(false));
        // The reload failed, yet the hub took the request: no second request button.
        QCOMPARE(s.logic->phoneCard(), PhoneNumberCard::pending);
        // A successful reload decides again (the hub's answer here lacks the pending request).
        TestEnv::await(s.logic->loadPhoneInfo());
        QCOMPARE(s.logic->phoneCard(), PhoneNumberCard::request);
    }

    void pendingShownFromTheReloadedAnswer()
    {
        f.hub.on("GET", roomsPath(QStringLiteral("/phone-number-request")))
            .reply(200, q("{'is_org_admin':true,'can_request_fax':true}"))
            .reply(200, q("{'is_org_admin':true,'can_request_fax':true,'fax_request':{'status':'pending'}}"));
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}");
        Screen s;
        QCOMPARE(s.logic->faxCard(), FaxNumberCard::request);
        s.view.numberRequests.push(QStringLiteral("monthly"));
        TestEnv::await(s.logic->submitPhoneRequest(true));
        QCOMPARE(s.logic->faxCard(), FaxNumberCard::pending);
    }

    void refusedRequestShowsTheTextAlone()
    {
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request")))
            .reply(422, q("{'errors':{'kind':['この組織では FAX 番号を申請できません。']}}"));
        Screen s;
        s.view.numberRequests.push(QStringLiteral("monthly"));
        TestEnv::await(s.logic->submitPhoneRequest(true));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("この組織では FAX 番号を申請できません。"));
        QCOMPARE(f.hub.requestCount("GET", roomsPath(QStringLiteral("/phone-number-request"))), 1);
        QVERIFY(!s.logic->requestingFax());
        QCOMPARE(s.logic->faxCard(), FaxNumberCard::absent);
    }

    void requestConfirmedWhileAnotherIsOnItsWayIsDropped()
    {
        f.hub.on("POST", roomsPath(QStringLiteral("/phone-number-request"))).reply(200, "{}").hold().reply(200, "{}");
        Screen s;
        s.view.numberRequests.push(QStringLiteral("monthly"));
        s.view.numberRequests.push(QStringLiteral("monthly"));
        auto first = s.logic->submitPhoneRequest(false);
        QVERIFY(f.hub.waitForHeld(1));
        QVERIFY(s.logic->requestingPhone());
        TestEnv::await(s.logic->submitPhoneRequest(true));
        f.hub.release();
        TestEnv::await(std::move(first));
        QCOMPARE(f.hub.requestCount("POST", roomsPath(QStringLiteral("/phone-number-request"))), 1);
    }

    void copyPhoneNumber()
    {
        Screen s;
        s.logic->copyPhoneNumber(QStringLiteral("0501234567"));
        QCOMPARE(Clipboard::text(), QStringLiteral("0501234567"));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("電話番号をコピーしました"));
    }

    // ---- webhooks ---------------------------------------------------------------------------------------

    void issueWebhook_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::newRow("empty name: none sent")
            << "" << q("{}") << q("{'webhook':{'id':5,'url':'https://h/x'}}") << "Webhook";
        QTest::newRow("trimmed name") << "  通知  " << q("{'name':'通知'}")
                                      << q("{'webhook':{'id':5,'name':'通知','url':'https://h/x'}}") << "通知";
    }
    void issueWebhook()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks")))
            .reply(200, q("{'webhooks':[{'id':1,'name':'古い','url':'https://h/old'}]}"));
        f.hub.on("POST", roomPath(QStringLiteral("/webhooks"))).reply(201, answer);
        Screen s;
        s.logic->setWebhookName(typed);
        TestEnv::await(s.logic->createWebhook());
        QCOMPARE(lastBody(f.hub, "POST", roomPath(QStringLiteral("/webhooks"))), body);
        QCOMPARE(s.logic->webhooks().size(), 2);
        QCOMPARE(webhookTitle(s.logic->webhooks().last()), title);
        QVERIFY(s.logic->webhookName().isEmpty());
        QCOMPARE(s.view.lastMessage(), QStringLiteral("Webhook を発行しました"));
    }

    void failedIssueKeepsTheName()
    {
        f.hub.on("POST", roomPath(QStringLiteral("/webhooks"))).reply(500, "{}");
        Screen s;
        s.logic->setWebhookName(QStringLiteral("着信通知"));
        TestEnv::await(s.logic->createWebhook());
        QCOMPARE(s.logic->webhookName(), QStringLiteral("着信通知"));
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("発行失敗: ")));
        QVERIFY(!s.logic->creatingWebhook());
    }

    void maskedAndUnmaskedTiles()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks")))
            .reply(200, q("{'webhooks':[{'id':1,'name':'A','url':'https://hub.example/h/****','masked':true},"
                          "{'id':2,'name':'B','url':'https://hub.example/h/secret-b'},"
                          "{'id':3,'name':'C','url':'https://hub.example/h/secret-c'}]}"));
        f.hub.on("POST", QStringLiteral("/api/chat/webhooks/2/regenerate"))
            .reply(200, q("{'webhook':{'id':2,'name':'B','url':'https://hub.example/h/renewed-b'}}"));
        f.hub.on("DELETE", QStringLiteral("/api/chat/webhooks/3")).reply(200, "{}");
        Screen s;
        const ChatWebhook masked = s.logic->webhooks()[0];
        QVERIFY(!webhookActionsShown(s.logic->isOwner(), masked));
        // A masked one is never acted upon.
        s.logic->copyWebhookUrl(masked);
        TestEnv::await(s.logic->regenerateWebhook(masked));
        QCOMPARE(s.view.confirmations.asked, 0);
        // Regenerate: confirmed, replaced in place.
        s.view.confirmations.push(true);
        TestEnv::await(s.logic->regenerateWebhook(s.logic->webhooks()[1]));
        QVERIFY(f.hub.lastRequest("POST", QStringLiteral("/api/chat/webhooks/2/regenerate")).body.isEmpty());
        QCOMPARE(s.logic->webhooks()[1].url, QStringLiteral("https://hub.example/h/renewed-b"));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("トークンを再生成しました"));
        // Copy: the full URL only on the clipboard; shown shortened.
        s.logic->copyWebhookUrl(s.logic->webhooks()[1]);
        QCOMPARE(Clipboard::text(), QStringLiteral("https://hub.example/h/renewed-b"));
        QCOMPARE(webhookUrlShown(s.logic->webhooks()[1]), QStringLiteral("https://hub.example/…"));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("Webhook URL をコピーしました"));
        // Revoke: removed.
        s.view.confirmations.push(true);
        TestEnv::await(s.logic->deleteWebhook(s.logic->webhooks()[2]));
        QCOMPARE(s.logic->webhooks().size(), 2);
        QCOMPARE(s.view.lastMessage(), QStringLiteral("Webhook を失効しました"));
        QCOMPARE(s.view.confirmTitles,
                 (QStringList{QStringLiteral("トークンを再生成"), QStringLiteral("Webhook を失効")}));
        // No URL ever reached the log.
        for (const QString &line : DebugLogger::instance().recentForTests()) {
            QVERIFY2(!line.contains(QStringLiteral("secret")) && !line.contains(QStringLiteral("renewed")),
                     qPrintable(line));
        }
    }

    void dismissedConfirmationsSendNothing()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks")))
            .reply(200, q("{'webhooks':[{'id':2,'url':'https://hub.example/h/secret'}]}"));
        Screen s;
        s.view.confirmations.push(false);
        s.view.confirmations.push(false);
        TestEnv::await(s.logic->regenerateWebhook(s.logic->webhooks()[0]));
        TestEnv::await(s.logic->deleteWebhook(s.logic->webhooks()[0]));
        QCOMPARE(f.hub.requestsWhere([](const RecordedRequest &r) { return r.path.startsWith("/api/chat/webhooks/"); })
                     .size(),
                 0);
    }

    void hubRefusesRegeneration()
    {
        // The hub decides who may act: its refusal is what the user reads.
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks")))
            .reply(200, q("{'webhooks':[{'id':2,'url':'https://hub.example/h/secret'}]}"));
        f.hub.on("POST", QStringLiteral("/api/chat/webhooks/2/regenerate"))
            .reply(403, q("{'message':'この Webhook を操作する権限がありません。'}"));
        f.hub.on("DELETE", QStringLiteral("/api/chat/webhooks/2")).reply(500, "{}");
        Screen s;
        s.view.confirmations.push(true);
        TestEnv::await(s.logic->regenerateWebhook(s.logic->webhooks()[0]));
        QCOMPARE(s.view.lastMessage(), QStringLiteral("再生成失敗: この Webhook を操作する権限がありません。"));
        QCOMPARE(s.logic->webhooks()[0].url, QStringLiteral("https://hub.example/h/secret"));
        s.view.confirmations.push(true);
        TestEnv::await(s.logic->deleteWebhook(s.logic->webhooks()[0]));
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("失効失敗: ")));
        QCOMPARE(s.logic->webhooks().size(), 1);
    }

    void nonOwnerGetsNoActionsEvenForAnUnmaskedUrl()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).reply(200, q("{'room':{'owner_user_id':2},'users':[]}"));
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks")))
            .reply(200, q("{'webhooks':[{'id':2,'url':'https://hub.example/h/secret'}]}"));
        Screen s;
        QVERIFY(!s.logic->isOwner());
        const ChatWebhook w = s.logic->webhooks()[0];
        QVERIFY(!webhookActionsShown(false, w));
        Clipboard::setText(QStringLiteral("before"));
        s.logic->copyWebhookUrl(w);
        TestEnv::await(s.logic->regenerateWebhook(w));
        TestEnv::await(s.logic->deleteWebhook(w));
        QCOMPARE(Clipboard::text(), QStringLiteral("before"));
        QCOMPARE(s.view.confirmations.asked, 0);
        QVERIFY(s.view.messages.isEmpty());
    }

    void failedMemberListMeansNoWebhooksAndSaysSo()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/users"))).reply(500, q("{'message':'サーバーエラー'}"));
        Screen s;
        QCOMPARE(s.view.messages, QStringList{QStringLiteral("ユーザー情報の取得失敗: サーバーエラー")});
        QCOMPARE(f.hub.requestCount("GET", roomPath(QStringLiteral("/webhooks"))), 0);
        QVERIFY(!s.logic->isOwner());
        // Not "no webhooks": they could not be fetched.
        QVERIFY(s.logic->webhooksUnavailable());
        QVERIFY(s.logic->webhooks().isEmpty());
    }

    void failedWebhookListSaysSo()
    {
        f.hub.on("GET", roomPath(QStringLiteral("/webhooks"))).reply(503, "{}");
        Screen s;
        QVERIFY(s.view.lastMessage().startsWith(QStringLiteral("Webhook 一覧の取得失敗: ")));
        QVERIFY(s.logic->webhooksLoaded());
        QVERIFY(s.logic->webhooksUnavailable());
    }

    void webhooksFetchedOncePerOpening()
    {
        Screen s;
        TestEnv::await(s.logic->loadRoomUsers());
        QCOMPARE(f.hub.requestCount("GET", roomPath(QStringLiteral("/webhooks"))), 1);
    }
};
APP_TEST(TestRoomSettingsLogic);

#include "test_room_settings_logic.moc"
