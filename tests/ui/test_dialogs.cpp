/*
 * Drives in-window dialogs, text prompts and option sheets as a user would, through button clicks,
 * key presses and taps on the scrim, and checks what answer comes back. Opening one returns a task
 * at once. The test then finds the open layer among the host's children, acts on it, and reads the
 * answer by moving the task into the await helper. Checks that a task is not yet ready come before
 * that move, since the task is given away there. Tests share no state: each builds what it needs,
 * so layers left by one cannot be found by another. The last class covers what happens to open
 * questions when their page or window goes away.
 */
#include "test_env.h"
#include "test_registry.h"
#include "ui_test_window.h"

#include "ui/in_window_dialog.h"
#include "ui/option_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
// Finds an open layer of type T anywhere below the host. A closed layer can remain a child until
// its deferred deletion runs, so finished ones are skipped; without that, a test opening a second
// dialog could get the first one back. When several are open, it returns the first in findChildren
// order, so callers should not count on getting the topmost.
template <typename T>
T *openOne(LayerHost *host)
{
    const auto found = host->findChildren<T *>();
    for (T *candidate : found) {
        if (!candidate->isFinished()) {
            return candidate;
        }
    }
    // Null means that nothing of this type is open; the loop that closes the remaining dialogs in
    // closeWithTheirPage ends on it.
    return nullptr;
}

// A left click on the scrim, outside the card.
void tapScrim(ModalLayer *layer) { QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(4, 4)); }
} // namespace

// Covers the ways a message or confirm dialog can end: by a button, Esc, the scrim, Enter, its own
// deletion, or never being shown. A button gives its index in the order added, and the other
// endings give Cancelled, which confirm turns into false.
class TestInWindowDialog : public QObject {
    Q_OBJECT
private slots:
    // One row for each of the three buttons, so that the answer is shown to follow the button
    // pressed and not a fixed value.
    void eachButtonCompletesWithItsIndex_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("first") << 0;
        QTest::newRow("second") << 1;
        QTest::newRow("third") << 2;
    }
    void eachButtonCompletesWithItsIndex()
    {
        QFETCH(int, button);
        UiTestWindow w;
        // Counted after the test window exists and before the dialog does, so a dialog opened as a
        // window of its own would raise the number.
        const int topLevelsBefore = static_cast<int>(QApplication::topLevelWidgets().size());
        // The body contains markup on purpose: a label left to detect the format itself would
        // render it bold. The text format check below makes sure that it is shown literally, tags
        // included.
        auto task =
            InWindowDialog::showMessage(w.home, QStringLiteral("保存しますか"), QStringLiteral("<b>本文</b>"),
                                        {QStringLiteral("キャンセル"), QStringLiteral("破棄"), QStringLiteral("保存")});
        auto *dialog = openOne<InWindowDialog>(w.host);
        QVERIFY(dialog);
        // In the window, over the pages; never a window of its own.
        QVERIFY(!dialog->isWindow());
        QCOMPARE(dialog->parentWidget(), w.host);
        QCOMPARE(static_cast<int>(QApplication::topLevelWidgets().size()), topLevelsBefore);
        QCOMPARE(w.host->topModal(), dialog);
        auto *content = qobject_cast<QLabel *>(dialog->content());
        QVERIFY(content);
        QCOMPARE(content->textFormat(), Qt::PlainText);

        dialog->button(button)->click();
        QCOMPARE(TestEnv::await(std::move(task)), button);
        // The host has to let go of the dialog as soon as it is answered, even though the object
        // itself may still be waiting for deletion.
        QCOMPARE(w.host->topModal(), nullptr);
        // Deferred deletions are not run by ordinary event processing at the level where they were
        // posted, so they are delivered explicitly here. Without this the closed dialog could
        // still be counted among the host's children below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w.host->findChildren<InWindowDialog *>().size(), 0);
    }

    // Both ways of dismissing give the same answer. The second dialog is opened in the same window
    // after the first has been answered, so openOne must pass over the first if it has not been
    // deleted yet.
    void escapeAndScrimCancel()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto byEsc =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        QTest::keyClick(openOne<InWindowDialog>(w.host), Qt::Key_Escape);
        QCOMPARE(TestEnv::await(std::move(byEsc)), InWindowDialog::Cancelled);

        auto byScrim =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        auto *dialog = openOne<InWindowDialog>(w.host);
        // A tap on the card itself is no cancel.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->card()->geometry().center());
        // Checked before the scrim is tapped; otherwise a cancel caused by the click on the card
        // would pass for one caused by the scrim.
        QVERIFY(!byScrim.isReady());
        tapScrim(dialog);
        QCOMPARE(TestEnv::await(std::move(byScrim)), InWindowDialog::Cancelled);
    }

    // A dialog that cannot be dismissed ignores both ways out but must still answer through its
    // button, or the user would be stuck behind it.
    void notDismissibleIgnoresEscapeAndScrim()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        // Built by hand because the dismissible flag has to be set before the dialog is shown. It
        // is created without a parent.
        auto *dialog = new InWindowDialog;
        dialog->setTitle(QStringLiteral("必ず選んでください"));
        dialog->addButton(QStringLiteral("はい"), InWindowDialog::ButtonRole::Filled);
        dialog->setDismissible(false);
        auto task = dialog->showIn(w.home);
        QTest::keyClick(dialog, Qt::Key_Escape);
        tapScrim(dialog);
        // One check covers both attempts: had either the key or the tap ended the dialog, the task
        // would be ready by now.
        QVERIFY(!task.isReady());
        dialog->button(0)->click();
        QCOMPARE(TestEnv::await(std::move(task)), 0);
    }

    // Keys meant for the page below go to the dialog: Esc cancels it and the page stays.
    void keysForThePageGoToTheDialog()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *page = new QLineEdit;
        w.navigator()->push(page, QStringLiteral("page"));
        auto task = InWindowDialog::confirm(w.home, QStringLiteral("削除"), QStringLiteral("削除しますか"),
                                            QStringLiteral("削除"), QStringLiteral("キャンセル"), true);
        // The key is aimed at the page's field, not at the dialog, to show that the open dialog
        // gets it first.
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(TestEnv::await(std::move(task)), false);
        // The page must still be on top: the same Esc may not both cancel the dialog and go back a
        // page.
        QCOMPARE(w.navigator()->topRouteName(), QStringLiteral("page"));
        // With the dialog gone the field gets its keys again, so the redirection ends together
        // with the dialog.
        QTest::keyClicks(page, QStringLiteral("ok"));
        QCOMPARE(page->text(), QStringLiteral("ok"));
    }

    void confirmIsTrueOnlyForTheConfirmButton()
    {
        UiTestWindow w;
        auto yes = InWindowDialog::confirm(w.home, QStringLiteral("退出"), QStringLiteral("退出しますか"),
                                           QStringLiteral("退出"), QStringLiteral("キャンセル"));
        auto *dialog = openOne<InWindowDialog>(w.host);
        // The confirm label is passed before the cancel label, but the buttons stand the other way
        // round: index 0 is cancel and index 1 is confirm. The clicks in this test rely on that
        // order.
        QCOMPARE(dialog->button(0)->text(), QStringLiteral("キャンセル"));
        dialog->button(1)->click();
        QCOMPARE(TestEnv::await(std::move(yes)), true);

        auto no = InWindowDialog::confirm(w.home, QStringLiteral("退出"), QStringLiteral("退出しますか"),
                                          QStringLiteral("退出"), QStringLiteral("キャンセル"));
        openOne<InWindowDialog>(w.host)->button(0)->click();
        QCOMPARE(TestEnv::await(std::move(no)), false);
    }

    // A context with no LayerHost above it has nowhere to show a dialog. The question is still
    // answered, so code waiting for it does not hang.
    void withoutLayerHostNothingIsShown()
    {
        QWidget lonely;
        // Has to be set up before the call that warns. QTest also fails the test if the message
        // never comes, so the exact wording is part of what is checked.
        QTest::ignoreMessage(QtWarningMsg, "ModalLayer: no LayerHost above the context; the dialog is not shown");
        auto task =
            InWindowDialog::showMessage(&lonely, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        // The answer is there when the call returns, without the event loop having to run.
        QVERIFY(task.isReady());
        QCOMPARE(TestEnv::await(std::move(task)), InWindowDialog::Cancelled);
    }

    // A text taller than the window scrolls; the card and its buttons stay inside the window.
    void longTextScrollsAndKeepsTheButtons()
    {
        UiTestWindow w(QSize(400, 320));
        QVERIFY(w.exposed());
        QStringList lines;
        // Gives 80 lines, numbered 1 to 80, far more than a window 320 pixels high can show.
        for (int i = 0; i < 80; ++i) {
            lines << QStringLiteral("利用規約の第%1条").arg(i + 1);
        }
        auto task = InWindowDialog::showMessage(w.home, QStringLiteral("利用規約"), lines.join(QLatin1Char('\n')),
                                                {QStringLiteral("同意する")});
        auto *dialog = openOne<InWindowDialog>(w.host);
        const QRect card = dialog->card()->geometry();
        QVERIFY(w.host->rect().contains(card));
        QVERIFY(card.height() <= w.host->height() - 48);
        QPushButton *agree = dialog->button(0);
        QVERIFY(agree->isVisible());
        // The button's geometry is relative to its parent, so it is moved by the parent's position
        // to compare it with the card's own rectangle. This is right only while that parent sits
        // directly in the card. The visibility check above is not enough, because a widget clipped
        // out of sight still counts as visible in Qt.
        QVERIFY(dialog->card()->rect().contains(agree->geometry().translated(agree->parentWidget()->pos())));
        agree->click();
        QCOMPARE(TestEnv::await(std::move(task)), 0);
    }

    // Enter, or the keypad's Enter, chooses the focused button of the dialog, else its default
    // button, and only when that one is enabled; held with Shift, Ctrl, Alt or Meta it chooses
    // nothing and the dialog stays open.
    void enterChoosesOnlyAnEnabledButtonAndNoModifiedEnter_data()
    {
        QTest::addColumn<QString>("focus"); // "field" (the content) or "other button"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("defaultEnabled");
        QTest::addColumn<int>("chosen"); // -2: the dialog stays open
        // The columns hold plain ints, so keys and modifiers are converted here and cast back in
        // the test. A real keypad Enter carries the keypad modifier, which therefore must not
        // count as a held key.
        const int keypad = Qt::KeypadModifier;
        QTest::newRow("Enter") << "field" << int(Qt::Key_Return) << 0 << true << 1;
        QTest::newRow("keypad Enter") << "field" << int(Qt::Key_Enter) << keypad << true << 1;
        QTest::newRow("Enter, default disabled") << "field" << int(Qt::Key_Return) << 0 << false << -2;
        QTest::newRow("keypad Enter, default disabled") << "field" << int(Qt::Key_Enter) << keypad << false << -2;
        QTest::newRow("Shift+Enter") << "field" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true << -2;
        QTest::newRow("Ctrl+Enter") << "field" << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << -2;
        QTest::newRow("Alt+Enter") << "field" << int(Qt::Key_Return) << int(Qt::AltModifier) << true << -2;
        QTest::newRow("Meta+Enter") << "field" << int(Qt::Key_Return) << int(Qt::MetaModifier) << true << -2;
        QTest::newRow("Ctrl+keypad Enter")
            << "field" << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << true << -2;
        // Focus wins over the default: button 1 is the default here, yet Enter on the focused
        // button 0 answers 0. The next row shows that disabling the default does not change this.
        QTest::newRow("Enter on the other button") << "other button" << int(Qt::Key_Return) << 0 << true << 0;
        QTest::newRow("Enter on the other button, default disabled")
            << "other button" << int(Qt::Key_Return) << 0 << false << 0;
        QTest::newRow("Shift+Enter on the other button")
            << "other button" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true << -2;
        QTest::newRow("Alt+keypad Enter on the other button")
            << "other button" << int(Qt::Key_Enter) << int(Qt::AltModifier | Qt::KeypadModifier) << true << -2;
    }
    void enterChoosesOnlyAnEnabledButtonAndNoModifiedEnter()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, defaultEnabled);
        QFETCH(int, chosen);
        UiTestWindow w;
        QVERIFY(w.exposed());
        // Keyboard focus is only given inside the active window, so without this wait the focus
        // check below could fail for reasons that have nothing to do with the dialog.
        w.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        auto *dialog = new InWindowDialog;
        dialog->setTitle(QStringLiteral("送信しますか"));
        auto *field = new QLineEdit;
        dialog->setContent(field);
        dialog->addButton(QStringLiteral("キャンセル"), InWindowDialog::ButtonRole::Text);
        dialog->addButton(QStringLiteral("送信"), InWindowDialog::ButtonRole::Filled);
        // Button 1 is the default in every row, so an answer of 1 can only come from the default
        // and an answer of 0 only from the focused cancel button.
        dialog->setDefaultButton(1);
        dialog->button(1)->setEnabled(defaultEnabled);
        auto task = dialog->showIn(w.home);
        // The cast gives both branches a common type, as a line edit and a push button pointer do
        // not convert to each other. Any value other than "field" selects button 0.
        QWidget *target = focus == "field" ? static_cast<QWidget *>(field) : dialog->button(0);
        target->setFocus(Qt::OtherFocusReason);
        // Focus is set explicitly after the dialog is shown, which overrides whatever had it on
        // opening, and is waited for before the key is sent.
        QTRY_COMPARE(QApplication::focusWidget(), target);

        QTest::keyClick(target, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        if (chosen >= 0) {
            // The key press has to answer the dialog directly; awaiting first would hide an answer
            // that came only later.
            QVERIFY(task.isReady());
            QCOMPARE(TestEnv::await(std::move(task)), chosen);
            return;
        }
        // The marker -2 is never compared with an answer. A dialog that wrongly cancelled itself
        // would be ready here and fail, so staying open is told apart from being cancelled.
        QVERIFY(!task.isReady());
        QCOMPARE(w.host->topModal(), dialog);
        // Closes the dialog that correctly stayed open, so that its task is completed before the
        // test ends.
        dialog->done(InWindowDialog::Cancelled);
        QCOMPARE(TestEnv::await(std::move(task)), InWindowDialog::Cancelled);
    }

    void dialogGoingAwayCompletesAsCancelled()
    {
        UiTestWindow w;
        auto task =
            InWindowDialog::showMessage(w.home, QStringLiteral("t"), QStringLiteral("x"), {QStringLiteral("OK")});
        // Deletes the dialog outright instead of closing it. Whoever waits must still get an
        // answer, and the host may not keep pointing at the deleted object.
        delete openOne<InWindowDialog>(w.host);
        QCOMPARE(TestEnv::await(std::move(task)), InWindowDialog::Cancelled);
        QCOMPARE(w.host->topModal(), nullptr);
    }
};

// Covers the text prompt, whose answer is an optional string: the text when accepted, none when
// cancelled. An accepted empty text would thus differ from a cancel.
class TestTextInputDialog : public QObject {
    Q_OBJECT
private slots:
    void acceptReturnsTheTypedText()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        TextInputOptions options;
        options.title = QStringLiteral("ルーム作成");
        options.hint = QStringLiteral("ルーム名を入力");
        options.acceptLabel = QStringLiteral("作成");
        auto task = TextInputDialog::ask(w.home, options);
        auto *dialog = openOne<TextInputDialog>(w.host);
        QCOMPARE(dialog->lineEdit()->placeholderText(), QStringLiteral("ルーム名を入力"));
        // The spaces around the word are there to be kept: the prompt returns the text exactly as
        // entered and leaves any trimming to the caller.
        dialog->lineEdit()->setText(QStringLiteral(" 営業 "));
        dialog->button(TextInputDialog::acceptIndex)->click();
        QCOMPARE(TestEnv::await(std::move(task)), std::optional<QString>(QStringLiteral(" 営業 ")));
    }

    void enterAcceptsAndCancelGivesNone()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        TextInputOptions options;
        // The initial text is accepted without typing anything, so Enter has to return what the
        // field holds, not only what was edited. Password mode changes how the text is displayed,
        // not what is returned.
        options.initialText = QStringLiteral("1234");
        options.password = true;
        auto byEnter = TextInputDialog::ask(w.home, options);
        auto *dialog = openOne<TextInputDialog>(w.host);
        QCOMPARE(dialog->lineEdit()->echoMode(), QLineEdit::Password);
        QTest::keyClick(dialog->lineEdit(), Qt::Key_Return);
        QCOMPARE(TestEnv::await(std::move(byEnter)), std::optional<QString>(QStringLiteral("1234")));

        auto byCancel = TextInputDialog::ask(w.home, options);
        openOne<TextInputDialog>(w.host)->button(TextInputDialog::cancelIndex)->click();
        QCOMPARE(TestEnv::await(std::move(byCancel)), std::optional<QString>());
    }

    // Follows the field through three states: empty, with the accept button disabled; two spaces,
    // where Enter does nothing; then "  a", which enables the button and is accepted. Blankness
    // decides only whether the text may be accepted, and the leading spaces are still returned.
    void blankTextCannotBeAcceptedWhenNotAllowed()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        TextInputOptions options;
        options.allowEmpty = false;
        auto task = TextInputDialog::ask(w.home, options);
        auto *dialog = openOne<TextInputDialog>(w.host);
        QVERIFY(!dialog->button(TextInputDialog::acceptIndex)->isEnabled());
        QTest::keyClicks(dialog->lineEdit(), QStringLiteral("  "));
        QTest::keyClick(dialog->lineEdit(), Qt::Key_Return);
        // Enter must respect the same rule as the disabled button, or it would be a way around it.
        QVERIFY(!task.isReady());
        QTest::keyClicks(dialog->lineEdit(), QStringLiteral("a"));
        QVERIFY(dialog->button(TextInputDialog::acceptIndex)->isEnabled());
        QTest::keyClick(dialog->lineEdit(), Qt::Key_Return);
        QCOMPARE(TestEnv::await(std::move(task)), std::optional<QString>(QStringLiteral("  a")));
    }
};

// Covers the option sheet, which answers with the chosen option's index or, when dismissed, with
// none. None is needed because 0 is a valid choice.
class TestOptionSheet : public QObject {
    Q_OBJECT
private slots:
    void pickReturnsTheChosenIndex()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto task = OptionSheet::pick(
            w.home, QStringLiteral("並び順"),
            {{QStringLiteral("新しい順"), false, true}, {QStringLiteral("名前順")}, {QStringLiteral("削除"), true}});
        auto *sheet = openOne<OptionSheet>(w.host);
        QVERIFY(sheet);
        // The title does not count as an option, so indices start at the first entry: button 1 is
        // the second of the three.
        QCOMPARE(sheet->optionCount(), 3);
        // The sheet rests on the bottom edge of the window.
        QCOMPARE(sheet->card()->geometry().bottom(), sheet->rect().bottom());
        sheet->optionButton(1)->click();
        QCOMPARE(TestEnv::await(std::move(task)), std::optional<int>(1));
    }

    void dismissGivesNone()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        // A single option is enough here, since the sheet is closed without choosing it.
        auto byEsc = OptionSheet::pick(w.home, QString(), {{QStringLiteral("a")}});
        QTest::keyClick(openOne<OptionSheet>(w.host), Qt::Key_Escape);
        QCOMPARE(TestEnv::await(std::move(byEsc)), std::optional<int>());
        auto byScrim = OptionSheet::pick(w.home, QString(), {{QStringLiteral("a")}});
        tapScrim(openOne<OptionSheet>(w.host));
        QCOMPARE(TestEnv::await(std::move(byScrim)), std::optional<int>());
    }
};

// Dialogs and sheets opened for a page go with it: however the page leaves the navigator, each
// is closed and its question answered as cancelled at once, also one that cannot be dismissed
// and one asked from a sheet of the page. Those of the page below and of the window (or its
// navigator) stay.
class TestLayersOfAPage : public QObject {
    Q_OBJECT
private slots:
    // The rows cover leaving by a single pop, by popping several pages at once with this one on
    // top or in the middle, and by deletion behind the navigator's back. The last name is not
    // compared in the test; it is the final else branch.
    void closeWithTheirPage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("popped") << "pop";
        QTest::newRow("popped to the first page") << "popUntilFirst";
        QTest::newRow("a page above it popped to the first page") << "popUntilFirstFromAbove";
        QTest::newRow("destroyed") << "delete";
    }
    void closeWithTheirPage()
    {
        QFETCH(QString, how);
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *page = new QWidget;
        auto *inside = new QPushButton(QStringLiteral("ボタン"), page);
        w.navigator()->push(page, QStringLiteral("page"));

        // The first three questions belong to the page below, to the host and to the navigator.
        // None of them belongs to the page that leaves, so they must survive it.
        auto belowQuestion = InWindowDialog::showMessage(w.home, QStringLiteral("下のページ"), QStringLiteral("x"),
                                                         {QStringLiteral("OK")});
        auto windowQuestion = InWindowDialog::showMessage(w.host, QStringLiteral("ウィンドウ"), QStringLiteral("x"),
                                                          {QStringLiteral("OK")});
        auto navigatorQuestion = InWindowDialog::showMessage(w.navigator(), QStringLiteral("ナビゲーター"),
                                                             QStringLiteral("x"), {QStringLiteral("OK")});
        // Asked from a button inside the page, not from the page itself, so the owning page has to
        // be found by way of the context's ancestors.
        auto question = InWindowDialog::confirm(inside, QStringLiteral("削除"), QStringLiteral("削除しますか？"),
                                                QStringLiteral("削除"), QStringLiteral("キャンセル"), true);
        auto *undismissible = new InWindowDialog;
        undismissible->setDismissible(false);
        undismissible->setText(QStringLiteral("準備しています…"));
        auto waiting = undismissible->showIn(page);
        // Becomes null when the dialog is destroyed, which lets the test see first that it is
        // closed and later that it is deleted, without touching a dangling pointer.
        QPointer<InWindowDialog> waitingGuard(undismissible);
        auto picked = OptionSheet::pick(page, QString(), {{QStringLiteral("a")}, {QStringLiteral("b")}});
        auto *sheet = openOne<OptionSheet>(w.host);
        QVERIFY(sheet);
        // Asked from a button of the sheet, which lies in the host and not in the page. Closing it
        // with the page requires following the chain from this dialog to the sheet and on to the
        // page.
        auto fromTheSheet = InWindowDialog::showMessage(sheet->optionButton(0), QStringLiteral("t"),
                                                        QStringLiteral("x"), {QStringLiteral("OK")});
        // Three that stay, plus four of the page: the confirm question, the undismissible dialog,
        // the sheet and the question asked from the sheet. After the page leaves, the count has to
        // drop from 7 to 3.
        QCOMPARE(w.host->widgetsIn(LayerHost::Layer::Dialogs).size(), 7);

        if (how == QLatin1String("pop")) {
            QVERIFY(w.navigator()->pop());
        } else if (how == QLatin1String("popUntilFirst")) {
            QCOMPARE(w.navigator()->popUntilFirst(), 1);
        } else if (how == QLatin1String("popUntilFirstFromAbove")) {
            w.navigator()->push(new QWidget, QStringLiteral("above"));
            // Covering a page with another one is not leaving it, so its question remains open
            // until the pop below removes both pages.
            QVERIFY(!question.isReady());
            // The result is the number of pages removed: 2 here, with the extra page on top,
            // against 1 in the branch above.
            QCOMPARE(w.navigator()->popUntilFirst(), 2);
        } else {
            delete page;
        }
        // Off the window at once, before anything of them could be tapped; answered as cancelled.
        QCOMPARE(w.host->widgetsIn(LayerHost::Layer::Dialogs).size(), 3);
        // The guard must still be set here: the dialog is finished and hidden at once, but its
        // deletion comes later and is waited for below.
        QVERIFY(waitingGuard && waitingGuard->isFinished() && !waitingGuard->isVisible());
        QCOMPARE(TestEnv::await(std::move(question)), false);
        QCOMPARE(TestEnv::await(std::move(waiting)), InWindowDialog::Cancelled);
        QCOMPARE(TestEnv::await(std::move(picked)), std::optional<int>());
        QCOMPARE(TestEnv::await(std::move(fromTheSheet)), InWindowDialog::Cancelled);
        QTRY_VERIFY(!waitingGuard);
        QVERIFY(!belowQuestion.isReady());
        QVERIFY(!windowQuestion.isReady());
        QVERIFY(!navigatorQuestion.isReady());
        QVERIFY(w.host->topModal());
        // Ends because done marks a dialog finished and openOne skips finished ones, even if they
        // are not deleted yet. The order in which the three are closed does not matter, as they
        // all get the same answer.
        while (auto *open = openOne<InWindowDialog>(w.host)) {
            open->done(0);
        }
        QCOMPARE(TestEnv::await(std::move(belowQuestion)), 0);
        QCOMPARE(TestEnv::await(std::move(windowQuestion)), 0);
        QCOMPARE(TestEnv::await(std::move(navigatorQuestion)), 0);
    }

    // The window goes while a page's question is open: the question is answered as cancelled
    // once the window and its pages are gone.
    void windowClosingWithAQuestionOpen()
    {
        // Held by pointer so that the window can be destroyed in the middle of the test while the
        // question's task lives on.
        auto w = std::make_unique<UiTestWindow>();
        auto *page = new QWidget;
        w->navigator()->push(page, QStringLiteral("page"));
        auto question = InWindowDialog::confirm(page, QStringLiteral("削除"), QStringLiteral("削除しますか？"),
                                                QStringLiteral("削除"), QStringLiteral("キャンセル"));
        w.reset();
        QCOMPARE(TestEnv::await(std::move(question)), false);
    }

    // A question for a page that has already left (its code resumed before the page was deleted)
    // is not shown at all.
    void nothingIsShownForAPageThatHasLeft()
    {
        UiTestWindow w;
        QVERIFY(w.exposed());
        auto *page = new QWidget;
        w.navigator()->push(page, QStringLiteral("page"));
        QVERIFY(w.navigator()->pop());
        // The page pointer is used after the pop, which is valid only because nothing here lets
        // the event loop run in between. A wait added before this call could leave it dangling.
        auto late = InWindowDialog::confirm(page, QStringLiteral("削除"), QStringLiteral("削除しますか？"),
                                            QStringLiteral("削除"), QStringLiteral("キャンセル"));
        // Answered on return, like a question without a host, so the late code goes on as if the
        // user had cancelled.
        QVERIFY(late.isReady());
        QCOMPARE(TestEnv::await(std::move(late)), false);
        QCOMPARE(w.host->topModal(), nullptr);
        QVERIFY(w.host->widgetsIn(LayerHost::Layer::Dialogs).isEmpty());
    }
};

// The test classes are declared in a .cpp file, so the moc output included at the end has to come
// after all of them.
APP_TEST(TestInWindowDialog);
APP_TEST(TestTextInputDialog);
APP_TEST(TestOptionSheet);
APP_TEST(TestLayersOfAPage);
#include "test_dialogs.moc"
