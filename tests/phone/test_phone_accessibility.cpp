#include "phone_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "test_session.h"
#include "ui/accessibility_walk.h"
#include "ui/ui_test_window.h"

#include "fake_hub/fake_hub.h"
#include "sip/sync/sync_fixtures.h"

#include "base/clock.h"
#include "core/brand/app_variant.h"
#include "phone/account_edit/sip_account_advanced_settings_screen.h"
#include "phone/account_edit/sip_account_edit_screen.h"
#include "phone/directory/directory_screen.h"
#include "phone/history/call_history_screen.h"
#include "phone/settings/sip_settings_screen.h"
#include "sip/account_repository.h"
#include "sip/call_history_repository.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/option_sheet.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>

// The phone's list screens read the way a screen reader reads them: the call history and the
// directory (each painted row an item, in order, with everything it shows), the SIP account
// list and the account form; and what a screen reader can do on them, through Qt's
// accessibility interface, as a pointer does.
class TestPhoneAccessibility : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHub> hub;
    std::optional<TestSession> session;

    // The item of a painted row, as assistive technology reaches it: through its list.
    static QAccessibleInterface *rowItem(QWidget *list, int row)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
        return iface ? iface->child(row) : nullptr;
    }
    static QAccessibleInterface *childNamed(QAccessibleInterface *parent, const QString &name)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            QAccessibleInterface *child = parent->child(i);
            if (child && child->text(QAccessible::Name) == name) {
                return child;
            }
        }
        return nullptr;
    }
    static void press(QAccessibleInterface *iface)
    {
        QVERIFY(iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Where an item view paints rect (in its viewport's coordinates) on the screen.
    static QRect onScreen(const QAbstractItemView *view, const QRect &rect)
    {
        return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    static void sendKey(QWidget *widget, Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    static int rowOfAccount(const SipSettingsScreen *page, const QString &id)
    {
        for (int i = 0; i < page->accountModel()->rowCount(); ++i) {
            if (page->accountModel()->accountAt(i).id() == id) {
                return i;
            }
        }
        return -1;
    }
    static QString dialogText(QWidget *dialog)
    {
        QStringList texts;
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            texts << label->text();
        }
        return texts.join('|');
    }

    static QStringList modelRows(const QAbstractItemModel *model)
    {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i) {
            out << model->index(i, 0).data(Qt::AccessibleTextRole).toString().trimmed();
        }
        return out;
    }

    // Presses row of the list the way a user does: a click at its middle, Enter on it, or the
    // row's accessible "Press".
    static bool pressRow(QListView *list, int row, const QString &way)
    {
        const QModelIndex index = list->model()->index(row, 0);
        if (way == "click") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            return true;
        }
        if (way == "Enter") {
            list->setFocus();
            list->setCurrentIndex(index);
            QTest::keyClick(list, Qt::Key_Return);
            return true;
        }
        return AccessibilityWalk::pressRow(list, row);
    }

private slots:
    void initTestCase()
    {
        applyAppStyle(*qApp);
        Accessibility::install();
    }
    void init()
    {
        Clock::useVirtualTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7)));
        TestEnv::reset();
        AccountRepository::resetForTests();
        AppVariant::setCurrentForTests(AppVariantId::sip);
        hub = std::make_unique<FakeHub>();
        QVERIFY(hub->start());
        session.emplace(hub->baseUrl());
        session->signIn(QStringLiteral("tok"), 1);
    }
    void cleanup()
    {
        TestEnv::drainEvents();
        hub.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    // The pencil painted on an account card is a button of its row, read where it is painted:
    // pressing it, or F2 on the row, opens the editor as a click on the pencil does (Enter on the
    // row makes the account active). An organisation account's pencil is there, disabled.
    void accountCardEditButton()
    {
        TestEnv::await(AccountRepository::saveAll({SyncFixtures::local(QStringLiteral("L1")),
                                                   SyncFixtures::org(QStringLiteral("O1"), QStringLiteral("s1"))}));
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        PhoneTest::ActivationRecorder activations;
        auto *page = new SipSettingsScreen(activations.callback());
        w.navigator()->push(page, SipSettingsScreen::routeName);
        QTRY_COMPARE(page->accountModel()->rowCount(), 2);
        TestEnv::drainEvents();
        QListView *list = page->accountList();
        const int local = rowOfAccount(page, QStringLiteral("L1"));
        const int org = rowOfAccount(page, QStringLiteral("O1"));

        QAccessibleInterface *row = rowItem(list, local);
        // Each card's pencil says which account it edits: a listener tells them apart.
        QAccessibleInterface *edit = childNamed(row, QStringLiteral("編集: label-L1"));
        QVERIFY(edit);
        QCOMPARE(edit->role(), QAccessible::Button);
        QCOMPARE(row->indexOfChild(edit), 0);
        QCOMPARE(edit->parent(), row);
        const QRect painted = AccountCardDelegate::editButtonRect(list->visualRect(page->accountModel()->index(local)));
        QCOMPARE(edit->rect(), onScreen(list, painted));
        QCOMPARE(row->childAt(edit->rect().center().x(), edit->rect().center().y()), edit);
        QVERIFY(!edit->state().disabled);
        QCOMPARE(edit->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{"F2"});

        QAccessibleInterface *orgEdit = childNamed(rowItem(list, org), QStringLiteral("編集: label-O1"));
        QVERIFY(orgEdit);
        QVERIFY(orgEdit->state().disabled);
        QVERIFY(orgEdit->actionInterface()->actionNames().isEmpty());
        press(orgEdit);
        TestEnv::drainEvents();
        QCOMPARE(w.navigator()->topPage(), page);

        press(edit);
        QTRY_VERIFY(qobject_cast<SipAccountEditScreen *>(w.navigator()->topPage()));
        w.navigator()->pop();
        QTRY_COMPARE(w.navigator()->topPage(), page);

        list->setCurrentIndex(page->accountModel()->index(local));
        sendKey(list, Qt::Key_F2);
        QTRY_VERIFY(qobject_cast<SipAccountEditScreen *>(w.navigator()->topPage()));
        QVERIFY(activations.calls.isEmpty());
        w.navigator()->pop();
        QTRY_COMPARE(w.navigator()->topPage(), page);

        // Enter on a card is still a click on the card: it makes the account active.
        list->setCurrentIndex(page->accountModel()->index(org));
        sendKey(list, Qt::Key_Return);
        QTRY_COMPARE(activations.calls, (QList<std::optional<QString>>{QStringLiteral("O1")}));
        QCOMPARE(w.navigator()->topPage(), page);
    }

    // The bin painted on a call history row is a button of its row named as its tooltip, read
    // where it is painted; pressing it asks the delete question as a click on the bin does, and
    // does not pick the number.
    void historyRowDeleteButton()
    {
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        auto *page = new CallHistoryScreen();
        w.navigator()->push(page, CallHistoryScreen::routeName);
        QTRY_COMPARE(page->model()->rowCount(), 1);
        TestEnv::drainEvents();
        QListView *list = page->list();
        const QRect painted = CallHistoryDelegate::deleteButtonRect(list->visualRect(page->model()->index(0)));

        const QPoint at = painted.center();
        QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &hover);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("この履歴を削除"));
        QToolTip::hideText();

        QAccessibleInterface *remove = childNamed(rowItem(list, 0), QStringLiteral("この履歴を削除"));
        QVERIFY(remove);
        QCOMPARE(remove->role(), QAccessible::Button);
        QCOMPARE(remove->rect(), onScreen(list, painted));
        QCOMPARE(remove->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList{"Del"});
        press(remove);
        QTRY_VERIFY(PhoneTest::openDialog(w.window.get()));
        InWindowDialog *dialog = PhoneTest::openDialog(w.window.get());
        QVERIFY2(dialogText(dialog).contains(QStringLiteral("0312345678 の履歴を削除しますか？")),
                 qPrintable(dialogText(dialog)));
        dialog->done(InWindowDialog::Cancelled);
        QTRY_VERIFY(!PhoneTest::openDialog(w.window.get()));
        QCOMPARE(w.navigator()->topPage(), page);
        QCOMPARE(page->model()->rowCount(), 1);

        // Enter on the row is still a tap on the row: the screen closes with its number.
        list->setCurrentIndex(page->model()->index(0));
        sendKey(list, Qt::Key_Return);
        QTRY_VERIFY(!qobject_cast<CallHistoryScreen *>(w.navigator()->topPage()));
    }

    // Which account is active, and where each came from, is heard in its row as it is seen on
    // the chips behind the label.
    void accountRowsReadTheirChips()
    {
        TestEnv::await(AccountRepository::saveAll(
            {SyncFixtures::local(QStringLiteral("L1")), SyncFixtures::local(QStringLiteral("L2")),
             SyncFixtures::org(QStringLiteral("O1"), QStringLiteral("s1")),
             SyncFixtures::synced(QStringLiteral("H1"), QStringLiteral("s2")),
             SyncFixtures::synced(QStringLiteral("X1"), QStringLiteral("s3"), std::nullopt, true)}));
        TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("O1")));
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        PhoneTest::ActivationRecorder activations;
        auto *page = new SipSettingsScreen(activations.callback());
        w.navigator()->push(page, SipSettingsScreen::routeName);
        QTRY_COMPARE(page->accountModel()->rowCount(), 5);
        TestEnv::drainEvents();
        const QList<std::pair<QString, QString>> expected{
            {"O1", "label-O1、アクティブ、組織配信、sip:"},
            {"H1", "label-H1、同期中、sip:"},
            {"X1", "label-X1、対象外、sip:"},
            {"L1", "label-L1、sip:"},
            {"L2", "label-L2、sip:"},
        };
        for (const auto &[id, start] : expected) {
            QAccessibleInterface *row = rowItem(page->accountList(), rowOfAccount(page, id));
            QVERIFY(row);
            QVERIFY2(row->text(QAccessible::Name).startsWith(start), qPrintable(row->text(QAccessible::Name)));
        }
    }

    // A history row says whether it was a call in or out, which the arrow shows by its colour,
    // and its count badge.
    void historyRowsSayTheirDirection()
    {
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201"), CallDirection::incoming));
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        auto *page = new CallHistoryScreen();
        w.navigator()->push(page, CallHistoryScreen::routeName);
        QTRY_COMPARE(page->model()->rowCount(), 2);
        TestEnv::drainEvents();
        const QString in = rowItem(page->list(), 0)->text(QAccessible::Name);
        const QString out = rowItem(page->list(), 1)->text(QAccessible::Name);
        QVERIFY2(in.startsWith(QStringLiteral("着信、201、09:07")), qPrintable(in));
        QVERIFY2(out.startsWith(QStringLiteral("発信、0312345678、×2、09:07")), qPrintable(out));
        QVERIFY2(out.endsWith(QStringLiteral("他 1 件の発信（09:07）")), qPrintable(out));
    }

    // Each choice of the account forms is named after the setting it chooses, its caption, and
    // has the current choice as its value; its popup still opens from assistive technology.
    void choicesAreNamedAfterTheirSetting_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("transport") << "edit"
                                   << "トランスポート"
                                   << "UDP";
        QTest::newRow("DTMF") << "advanced"
                              << "送信方式"
                              << "オート（自動選択）";
        QTest::newRow("keep-alive") << "advanced"
                                    << "送信方法"
                                    << "OPTIONS";
        QTest::newRow("encryption") << "advanced"
                                    << "暗号化"
                                    << "自動";
    }
    void choicesAreNamedAfterTheirSetting()
    {
        QFETCH(QString, screen);
        QFETCH(QString, name);
        QFETCH(QString, value);
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        QList<QComboBox *> choices;
        if (screen == "edit") {
            auto *page = new SipAccountEditScreen();
            w.navigator()->push(page, SipAccountEditScreen::routeName);
            choices << page->transportChoice();
        } else {
            AdvancedSettingsInput input;
            input.transport = QStringLiteral("TLS");
            auto *page = new SipAccountAdvancedSettingsScreen(input);
            w.navigator()->push(page, SipAccountAdvancedSettingsScreen::routeName);
            choices << page->dtmfChoice() << page->keepAliveChoice() << page->encryptionChoice();
        }
        TestEnv::drainEvents();
        QComboBox *choice = nullptr;
        for (QComboBox *c : choices) {
            if (QAccessible::queryAccessibleInterface(c)->text(QAccessible::Name) == name) {
                choice = c;
            }
        }
        QVERIFY2(choice, qPrintable(name));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(choice);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Value), value);
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(choice->view()->isVisible());
        QVERIFY(iface->state().expanded);
        QCOMPARE(iface->child(0)->object(), choice->view());
        choice->hidePopup();
    }

    void screens_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("call history") << "history" << QStringList{"通話履歴", "戻る"};
        QTest::newRow("directory") << "directory" << QStringList{"連絡帳", "更新", "入力を消去"};
        QTest::newRow("account list") << "accounts"
                                      << QStringList{"SIPアカウント", "戻る", "編集: label-L1", "編集: label-L2"};
        QTest::newRow("account form") << "edit" << QStringList{"戻る"};
        // A window short enough that the forms scroll: their scroll bars say what they scroll.
        QTest::newRow("account form, scrolled") << "edit short" << QStringList{"アカウントを追加"};
        QTest::newRow("advanced settings, scrolled") << "advanced short" << QStringList{"詳細設定"};
    }
    void screens()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, texts);
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
        TestEnv::await(CallHistoryRepository::record(QStringLiteral("201"), CallDirection::incoming));
        TestEnv::await(AccountRepository::saveAll(
            {SyncFixtures::local(QStringLiteral("L1")), SyncFixtures::local(QStringLiteral("L2"))}));
        hub->on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"},
                {"id":"external-1","type":"external","name":"Acme 商事","dial":{"value":"0312345678","kind":"external"}}]})");
        UiTestWindow w(screen.endsWith(QLatin1String(" short")) ? QSize(480, 420) : QSize(480, 720));
        QVERIFY(w.exposed());
        QAbstractItemModel *model = nullptr;
        PhoneTest::ActivationRecorder activations;
        if (screen == "history") {
            auto *page = new CallHistoryScreen();
            w.navigator()->push(page, CallHistoryScreen::routeName);
            model = page->model();
        } else if (screen == "directory") {
            auto *page = new DirectoryScreen(false);
            w.navigator()->push(page, DirectoryScreen::routeName);
            model = page->model();
            page->searchField()->setText(QStringLiteral("山"));
        } else if (screen == "accounts") {
            auto *page = new SipSettingsScreen(activations.callback());
            w.navigator()->push(page, SipSettingsScreen::routeName);
            model = page->accountModel();
        } else if (screen == "advanced short") {
            w.navigator()->push(new SipAccountAdvancedSettingsScreen(AdvancedSettingsInput{}),
                                QStringLiteral("sip-account-advanced"));
        } else {
            w.navigator()->push(new SipAccountEditScreen(), QStringLiteral("sip-account-edit"));
        }
        if (model) {
            QTRY_VERIFY(model->rowCount() > 0);
        }
        TestEnv::drainEvents();
        AccessibilityWalk::Reading reading = AccessibilityWalk::read(w.window.get());
        // On the account screens, controls that share one name and scroll bars without one
        // leave a listener guessing.
        if (screen != "history" && screen != "directory") {
            reading.problems << AccessibilityWalk::sharedNameProblems(reading)
                             << AccessibilityWalk::namelessScrollBars(reading);
        }
        QStringList missing;
        QVERIFY2(reading.problems.isEmpty() && reading.readsAll(texts, &missing), qPrintable(reading.report(missing)));
        if (screen.endsWith(QLatin1String(" short"))) {
            QVERIFY(std::any_of(reading.items.cbegin(), reading.items.cend(), [&](const AccessibilityWalk::Item &i) {
                return i.role == QAccessible::ScrollBar && texts.contains(i.name);
            }));
        }
        if (model) {
            // Each painted row read, in the list's order, with what it shows.
            QVERIFY2(reading.rows.join('|').contains(modelRows(model).join('|')),
                     qPrintable(reading.rows.join(" | ") + "\nmodel: " + modelRows(model).join(" | ")));
        }
    }

    // A row of the call history, the directory and the SIP account list does the same when it
    // is clicked, when Enter is pressed on it and when assistive technology presses it: the
    // history hands its number back, the directory offers the entry's options, the account list
    // makes the account active.
    void rowPressDoesWhatAClickDoes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("way");
        for (const char *screen : {"history", "directory", "accounts"}) {
            for (const char *way : {"click", "Enter", "Press"}) {
                QTest::addRow("%s, %s", screen, way) << screen << way;
            }
        }
    }
    void rowPressDoesWhatAClickDoes()
    {
        QFETCH(QString, screen);
        QFETCH(QString, way);
        UiTestWindow w(QSize(480, 720));
        QVERIFY(w.exposed());
        if (screen == "history") {
            TestEnv::await(CallHistoryRepository::record(QStringLiteral("0312345678")));
            auto *page = new CallHistoryScreen();
            std::optional<QVariant> result;
            auto waiter = [](Navigator *n, QWidget *p, std::optional<QVariant> &r) -> QCoro::Task<> {
                r = co_await n->push(p, CallHistoryScreen::routeName);
            };
            auto task = waiter(w.navigator(), page, result);
            QTRY_COMPARE(page->model()->rowCount(), 1);
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->list(), 0, way));
            QTRY_VERIFY(result.has_value());
            QCOMPARE(result->toString(), QStringLiteral("0312345678"));
        } else if (screen == "directory") {
            hub->on("GET", "/api/me/organization/directory").reply(200, R"({"directory_entries":[
                {"id":"member-42","type":"user","name":"山田 太郎","dial":{"value":"201","kind":"extension"},"subtitle":"営業部"}]})");
            auto *page = new DirectoryScreen(false);
            w.navigator()->push(page, DirectoryScreen::routeName);
            int entry = -1;
            QTRY_VERIFY((entry = modelRows(page->model()).indexOf(QRegularExpression(QStringLiteral(".*山田 太郎.*"))))
                        >= 0);
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->list(), entry, way));
            OptionSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = w.window->findChild<OptionSheet *>()) != nullptr);
            QCOMPARE(sheet->optionButton(0)->text(), QStringLiteral("発信"));
        } else {
            TestEnv::await(AccountRepository::saveAll(
                {SyncFixtures::local(QStringLiteral("L1")), SyncFixtures::local(QStringLiteral("L2"))}));
            TestEnv::await(AccountRepository::saveActiveId(QStringLiteral("L1")));
            PhoneTest::ActivationRecorder activations;
            auto *page = new SipSettingsScreen(activations.callback());
            w.navigator()->push(page, SipSettingsScreen::routeName);
            QTRY_VERIFY(!page->logic()->loading());
            TestEnv::drainEvents();
            QVERIFY(pressRow(page->accountList(), 1, way));
            QTRY_VERIFY(page->switchingOverlay()->isVisible());
            Clock::advance(600);
            QTRY_COMPARE(activations.calls, QList<std::optional<QString>>{QStringLiteral("L2")});
            QCOMPARE(TestEnv::await(AccountRepository::loadActiveId()), std::optional<QString>("L2"));
        }
    }
};

APP_TEST(TestPhoneAccessibility);

#include "test_phone_accessibility.moc"
