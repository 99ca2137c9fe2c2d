/*
 * Checks the dialog that asks, for accounts deleted on the hub, whether to delete them here too or
 * keep them out of sync. The first class tests the choices alone through State; the second opens
 * the dialog in a window and clicks it. show returns a task that stays pending while the dialog is
 * open, so a test opens it, acts on it and then awaits the task. Deciding yields the choices by
 * sync id, while postponing yields no value at all.
 */
#include "test_env.h"
#include "test_registry.h"
#include "ui/ui_test_window.h"

#include "sip/ui/sync_deletion_dialog.h"
#include "ui/app_style.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

SipAccount candidate(const QString &id, const std::optional<QString> &syncId, const QString &label)
{
    SipAccountFields f;
    f.id = id;
    f.label = label;
    f.server = QStringLiteral("pbx.example");
    f.sipUri = QStringLiteral("sip:") + id + QStringLiteral("@pbx.example");
    f.origin = AccountOrigin::hub;
    f.syncId = syncId;
    return SipAccount(std::move(f));
}

// An ordinary account, one without a sync id and one with an empty label. The second gets no row,
// so row 1 is account 203.
const QList<SipAccount> candidates{candidate("201", QStringLiteral("s1"), QStringLiteral("本社 内線")),
                                   candidate("202", std::nullopt, QStringLiteral("同期 ID なし")),
                                   candidate("203", QStringLiteral("s3"), QString())};

QSet<QString> set(std::initializer_list<const char *> ids)
{
    QSet<QString> out;
    for (const char *id : ids) {
        out.insert(QString::fromLatin1(id));
    }
    return out;
}

SyncDeletionDialog *openDialog(LayerHost *host)
{
    for (auto *dialog : host->findChildren<SyncDeletionDialog *>()) {
        // Skips a dialog that has already finished but is still a child of the host.
        if (!dialog->isFinished()) {
            return dialog;
        }
    }
    return nullptr;
}

// Matches the whole text and returns null when no button has it.
QPushButton *buttonLabelled(SyncDeletionDialog *dialog, const QString &text)
{
    for (int i = 0; i < dialog->buttonCount(); ++i) {
        if (dialog->button(i)->text() == text) {
            return dialog->button(i);
        }
    }
    return nullptr;
}

} // namespace

// The choices without pixels.
class TestSyncDeletionDialogState : public QObject {
    Q_OBJECT
private slots:
    void opensKeepingEveryListedCandidate()
    {
        const SyncDeletionDialog::State state(candidates);
        QCOMPARE(state.listed().size(), 2); // the candidate without a sync id has no row
        QCOMPARE(state.listed().at(0).id(), QStringLiteral("201"));
        QCOMPARE(state.listed().at(1).id(), QStringLiteral("203"));
        const auto decisions = state.decisions();
        QCOMPARE(decisions.choices.size(), 2);
        // Keeping an account means opting it out of sync, so the untouched default puts both ids
        // in this set and none in the deleted one.
        QCOMPARE(decisions.optOutSyncIds(), set({"s1", "s3"}));
        QVERIFY(decisions.deletedSyncIds().isEmpty());
    }

    void choicesChangeOneAtATime()
    {
        SyncDeletionDialog::State state(candidates);
        state.choose(QStringLiteral("s1"), SyncDeletionChoice::deleteAccount);
        QCOMPARE(state.decisions().deletedSyncIds(), set({"s1"}));
        QCOMPARE(state.decisions().optOutSyncIds(), set({"s3"}));
        // An unknown sync id is ignored: it must not add a third entry to the decisions.
        state.choose(QStringLiteral("unknown"), SyncDeletionChoice::deleteAccount);
        QCOMPARE(state.decisions().choices.size(), 2);
        // A later choice replaces the earlier one, so s1 leaves the deleted set again.
        state.choose(QStringLiteral("s1"), SyncDeletionChoice::keepLocally);
        QVERIFY(state.decisions().deletedSyncIds().isEmpty());
    }
};

class TestSyncDeletionDialog : public QObject {
    Q_OBJECT
private slots:
    // Applied once, before the first window is created, so the dialogs and the screenshot have the
    // app's look.
    void initTestCase() { applyAppStyle(*qApp); }

    void showsOneRowPerCandidate()
    {
        UiTestWindow w(QSize(720, 640));
        QVERIFY(w.exposed());
        auto task = SyncDeletionDialog::show(w.home, candidates);
        auto *dialog = openDialog(w.host);
        QVERIFY(dialog);
        // The dialog is a layer inside the window's host, not a top-level window, which is why
        // openDialog searches the host's children.
        QVERIFY(!dialog->isWindow());
        QCOMPARE(dialog->accessibleName(), QStringLiteral("hub から削除されたアカウント"));
        const auto rows = dialog->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0)->title(), QStringLiteral("本社 内線"));
        QCOMPARE(rows.at(0)->subtitle(), QStringLiteral("sip:201@pbx.example"));
        // An empty label is replaced by a placeholder title, so the row is not left blank.
        QCOMPARE(rows.at(1)->title(), QStringLiteral("(名前なし)"));
        QCOMPARE(rows.at(1)->subtitle(), QStringLiteral("sip:203@pbx.example"));
        for (auto *row : rows) {
            QCOMPARE(row->segment(SyncDeletionChoice::keepLocally)->text(), QStringLiteral("対象外で残す"));
            QCOMPARE(row->segment(SyncDeletionChoice::deleteAccount)->text(), QStringLiteral("削除する"));
            // Keeping is preselected, so deciding without a touch deletes nothing.
            QVERIFY(row->segment(SyncDeletionChoice::keepLocally)->isChecked());
            QVERIFY(!row->segment(SyncDeletionChoice::deleteAccount)->isChecked());
        }
        auto *intro = dialog->findChild<QLabel *>(QStringLiteral("syncDeletionIntro"));
        QVERIFY(intro);
        QCOMPARE(intro->text(), QStringLiteral("以下のアカウントが hub から削除されています。端末からも削除するか、"
                                               "ローカルに残して同期対象外にするかを選んでください。"));
        // Labels carry account names, and with Qt's automatic text format a name containing tags
        // would be rendered as rich text.
        for (auto *label : dialog->findChildren<QLabel *>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(buttonLabelled(dialog, QStringLiteral("あとで")));
        QVERIFY(buttonLabelled(dialog, QStringLiteral("決定")));

        // Sets one row to delete so that the screenshot shows both choices; pending events are
        // then handled so the picture is up to date.
        QTest::mouseClick(rows.at(1)->segment(SyncDeletionChoice::deleteAccount), Qt::LeftButton);
        TestEnv::drainEvents();
        Screenshots::save(w.window.get(), QStringLiteral("sync_deletion_dialog"));
        buttonLabelled(dialog, QStringLiteral("決定"))->click();
        // Awaited so that the dialog has finished before the window goes out of scope. The
        // decisions themselves are checked in the tests below.
        TestEnv::await(std::move(task));
    }

    void decideUntouchedKeepsEveryCandidate()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto task = SyncDeletionDialog::show(w.home, candidates);
        buttonLabelled(openDialog(w.host), QStringLiteral("決定"))->click();
        const auto decisions = TestEnv::await(std::move(task));
        QVERIFY(decisions);
        QCOMPARE(decisions->optOutSyncIds(), set({"s1", "s3"}));
        QVERIFY(decisions->deletedSyncIds().isEmpty());
    }

    void oneSetToDeleteAnotherLeftAlone()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto task = SyncDeletionDialog::show(w.home, candidates);
        auto *dialog = openDialog(w.host);
        auto *first = dialog->rows().at(0);
        QTest::mouseClick(first->segment(SyncDeletionChoice::deleteAccount), Qt::LeftButton);
        // Exactly one segment is selected, and the row shows what the choice now is.
        QCOMPARE(first->shownChoice(), SyncDeletionChoice::deleteAccount);
        QVERIFY(!first->segment(SyncDeletionChoice::keepLocally)->isChecked());
        // The state follows the click at once, not just when the dialog is decided.
        QCOMPARE(dialog->state().choiceFor(QStringLiteral("s1")), SyncDeletionChoice::deleteAccount);
        // The rows are independent: changing the first leaves the second on keep.
        QCOMPARE(dialog->rows().at(1)->shownChoice(), SyncDeletionChoice::keepLocally);
        // A second tap on the selected segment keeps it selected.
        QTest::mouseClick(first->segment(SyncDeletionChoice::deleteAccount), Qt::LeftButton);
        QCOMPARE(first->shownChoice(), SyncDeletionChoice::deleteAccount);

        buttonLabelled(dialog, QStringLiteral("決定"))->click();
        const auto decisions = TestEnv::await(std::move(task));
        QVERIFY(decisions);
        QCOMPARE(decisions->deletedSyncIds(), set({"s1"}));
        QCOMPARE(decisions->optOutSyncIds(), set({"s3"}));
    }

    void laterGivesNone()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto task = SyncDeletionDialog::show(w.home, candidates);
        auto *dialog = openDialog(w.host);
        // Chooses delete first, to show that postponing discards a choice already made. The result
        // is nullopt, which differs from decisions with an empty deleted set.
        QTest::mouseClick(dialog->rows().at(0)->segment(SyncDeletionChoice::deleteAccount), Qt::LeftButton);
        buttonLabelled(dialog, QStringLiteral("あとで"))->click();
        QCOMPARE(TestEnv::await(std::move(task)), std::nullopt);
    }

    void tapOutsideDoesNotClose()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto task = SyncDeletionDialog::show(w.home, candidates);
        auto *dialog = openDialog(w.host);
        // Clicks the dialog widget itself near its top left corner, away from the rows and
        // buttons.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        // Lets a queued close take effect before the checks, which could otherwise pass too early.
        TestEnv::drainEvents();
        QVERIFY(!task.isReady());
        QVERIFY(!dialog->isFinished());
        // Esc postpones like "あとで".
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Also ends the task, so nothing is left pending when the window is destroyed.
        QCOMPARE(TestEnv::await(std::move(task)), std::nullopt);
    }

    void markupInALabelIsShownAsItIs()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        const QString markup = QStringLiteral("<b>太字</b>");
        auto task = SyncDeletionDialog::show(w.home, {candidate("9", QStringLiteral("s9"), markup)});
        auto *dialog = openDialog(w.host);
        // The title must equal the raw text, tags included.
        QCOMPARE(dialog->rows().at(0)->title(), markup);
        // Cancelling from code gives the same empty result as the postpone button.
        dialog->cancel();
        QCOMPARE(TestEnv::await(std::move(task)), std::nullopt);
    }
};

APP_TEST(TestSyncDeletionDialogState);
APP_TEST(TestSyncDeletionDialog);

#include "test_sync_deletion_dialog.moc"
