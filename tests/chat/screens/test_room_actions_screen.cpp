/*
 * Repeats the message actions on a real room screen in a test window, with mouse events and button
 * clicks in place of a fake view. The helpers turn a point of a row's layout into viewport
 * coordinates, open a sheet or dialog, and wait for it to appear or go. Each step then checks both
 * what is shown and what the model or the hub holds. Rows are addressed by number, so the tests
 * depend on the order of the messages in the prepared room. Screenshots are saved once pending
 * events have been handled.
 */
#include "fake_actions_view.h"
#include "rich_room.h"
#include "room_fixture.h"
#include "room_screen_helpers.h"
#include "test_registry.h"

#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room/image_viewer_screen.h"
#include "chat/widgets/composer_widget.h"
#include "chat/widgets/message_action_sheet.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_view.h"
#include "chat/widgets/reaction_users_sheet.h"
#include "fake_file_picker.h"
#include "fax/ui/fax_send_screen.h"
#include "platform/clipboard.h"
#include "platform/downloads.h"
#include "platform/url_launcher.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/emoji_picker.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace RoomTest;

namespace {
// Layout rectangles are relative to their row, while mouse events need viewport coordinates. With
// a row starting at (0, 300), the point (40, 12) becomes (40, 312).
QPoint inViewport(ChatRoomScreen *s, int row, const QPoint &inRow)
{
    return s->messageList()->rowRect(row).topLeft() + inRow;
}

void clickRow(ChatRoomScreen *s, int row, const QPoint &inRow)
{
    // The row is scrolled into view first. The point is worked out after that, since scrolling
    // moves the row's rectangle.
    showRow(s, row);
    QTest::mouseClick(s->messageList()->viewport(), Qt::LeftButton, {}, inViewport(s, row, inRow));
}

// A secondary click (the desktop's long press) at a point of a row.
void contextRow(ChatRoomScreen *s, int row, const QPoint &inRow)
{
    showRow(s, row);
    QWidget *viewport = s->messageList()->viewport();
    const QPoint at = inViewport(s, row, inRow);
    // The event carries the point twice, relative to the viewport and to the screen, as Qt's own
    // events do; the second is what a popup would be placed by.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // sendEvent handles the event before it returns, which is what allows the event to live on the
    // stack.
    QCoreApplication::sendEvent(viewport, &event);
}

// Polls the window for a visible layer of the given type and returns nullptr when the wait runs
// out, so callers verify the result before using it. With several matches the last one found wins.
template <typename T>
T *waitForLayer(UiTestWindow &w)
{
    T *found = nullptr;
    waitFor([&] {
        // Cleared in every round, so that a layer found earlier and closed since is not returned.
        found = nullptr;
        for (T *layer : w.window->findChildren<T *>()) {
            // A layer that is closing may still be visible. Without the second condition, a sheet
            // just dismissed could be taken for the one opened next.
            if (layer->isVisible() && !layer->isFinished()) {
                found = layer;
            }
        }
        return found != nullptr;
    });
    return found;
}

QStringList buttonTexts(const QList<QPushButton *> &buttons)
{
    QStringList out;
    for (auto *b : buttons) {
        out << b->text();
    }
    return out;
}

// Lets queued work and repaints happen. It is used before screenshots, and before checks that
// something did not change, where there is no condition to wait for.
void settle()
{
    TestEnv::drainEvents();
    QCoreApplication::processEvents();
}

// True once the layer is hidden or deleted. A QPointer becomes null on deletion, so the wait can
// go on asking after the object has gone.
bool gone(QPointer<QWidget> layer)
{
    return waitFor([&] { return !layer || !layer->isVisible(); });
}
} // namespace

// The message actions on the room screen itself: the sheets, chips, dialogs, viewer and panel as
// the user sees them, with screenshots.
class TestRoomActionsScreen : public QObject {
    Q_OBJECT
    QTemporaryDir folder;

private slots:
    void initTestCase()
    {
        // Style and font apply to the whole application and decide the size of rows and buttons,
        // so both are set before the first window is created.
        applyAppStyle(*qApp);
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 10));
        QVERIFY(folder.isValid());
        Downloads::setFolderForTests(folder.filePath(QStringLiteral("downloads")));
    }
    void cleanupTestCase() { Downloads::setFolderForTests(std::nullopt); }
    void init()
    {
        TestEnv::reset();
        DebugLogger::instance().clearRecentForTests();
        // The loader is one shared instance, so what earlier tests left in it would otherwise
        // reach this one.
        ImageLoader::instance().clearForTests();
        // A message left over from the previous test could satisfy a wait for the same text before
        // this test has caused it. It is deleted at once instead of waiting for it to time out.
        if (AppMessage *m = AppMessage::current()) {
            delete m;
        }
    }

    // The sheet of an own message, copying from it, and deleting through the in-window dialog.
    void actionSheetAndDelete()
    {
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        // The stored messages and the rows on screen have the same order here, so index 2 is also
        // row 2, the user's own message.
        const qint64 own = r.messages[2].value("id").toInteger();
        // The hub forgets the message, so a later catch-up does not bring it back.
        r.hub.on("DELETE", QStringLiteral("/api/chat/messages/%1").arg(own)).handle([&r, own](const RecordedRequest &) {
            r.messages.removeIf([own](const QJsonObject &m) { return m.value("id").toInteger() == own; });
            return FakeAnswer(200, "{}");
        });
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));

        // The middle of the bubble hits the message itself, away from its chips and the react
        // button.
        contextRow(s, 2, layoutOf(s, 2).bubbleRect().center());
        auto *sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        QCOMPARE(buttonTexts(sheet->entryButtons()), (QStringList{"返信", "コピー", "編集", "削除"}));
        // The quick row of six emoji stands in the same sheet as the entries.
        QCOMPARE(sheet->reactionButtons().size(), 6);
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_action_sheet"));
        // The sheet may be deleted once an entry is chosen, so from the click on it is watched
        // through the QPointer and not through the raw pointer.
        QPointer<QWidget> guard(sheet);
        sheet->entryButtons()[1]->click();
        QVERIFY(gone(guard));
        QVERIFY(waitFor([] { return shownMessage() == QStringLiteral("コピーしました"); }));
        QCOMPARE(Clipboard::text(), QStringLiteral("了解です！資料を準備しておきます。"));

        // Another member's text with a number: copy entries, no edit or delete.
        contextRow(s, 1, layoutOf(s, 1).bubbleRect().center());
        sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        // The reply, the text and the number as bare digits. Being someone else's message, it ends
        // there.
        QCOMPARE(buttonTexts(sheet->entryButtons()), (QStringList{"返信", "コピー", "0312345678 をコピー"}));
        guard = sheet;
        sheet->cancel();
        QVERIFY(gone(guard));

        // A secondary click on the PDF of a message offers the fax.
        const MessageRowLayout &files = layoutOf(s, 3);
        // The point decides which attachment is meant: index 1 is the PDF, index 0 the picture.
        // value() gives an empty rectangle for a missing index, so the test fails at a later check
        // instead of reading out of range.
        contextRow(s, 3, files.attachmentRects().value(1).center());
        sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        QCOMPARE(buttonTexts(sheet->entryButtons()), (QStringList{"返信", "FAXで送信", "コピー"}));
        // The PDF goes to the fax send screen as fetched, without the low-resolution question.
        r.hub.on("GET", QStringLiteral("/api/files/download/rooms/7/見積書.pdf"))
            .reply(FakeAnswer::text(200, "%PDF-1.4 estimate", "application/pdf"));
        guard = sheet;
        sheet->entryButtons()[1]->click();
        QVERIFY(gone(guard));
        QVERIFY(waitFor([&] { return w.navigator()->topRouteName() == FaxSendScreen::routeName; }));
        // The fax screen is already on top at this point, so a question would have had to come
        // before it.
        QVERIFY(!w.window->findChild<InWindowDialog *>(QStringLiteral("faxLowResolutionDialog")));
        // Goes back to the room, and the wait makes sure that it is the top page again before the
        // next click is sent to it.
        QVERIFY(w.navigator()->pop());
        QVERIFY(waitFor([&] { return w.navigator()->topPage() == s; }));

        contextRow(s, 2, layoutOf(s, 2).bubbleRect().center());
        sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        guard = sheet;
        // Index 3 is 削除, as listed for this row above. The click opens the question and sends
        // nothing yet.
        sheet->entryButtons()[3]->click();
        QVERIFY(gone(guard));
        auto *dialog = waitForLayer<InWindowDialog>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->button(0)->text(), QStringLiteral("キャンセル"));
        QCOMPARE(dialog->button(1)->text(), QStringLiteral("削除"));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_delete_confirm"));
        dialog->button(1)->click();
        // Wait for the request first and for the model after it: the row goes only when the hub
        // has answered. A negative row means that the id is no longer in the list.
        QVERIFY(r.hub.waitForRequests("DELETE", QStringLiteral("/api/chat/messages/%1").arg(own), 1));
        QVERIFY(waitFor([&] { return s->logic()->timeline()->model()->rowOfId(own) < 0; }));
    }

    // A send that starts while the sheet of an own message is open greys "返信" and "編集" out,
    // in their places (nothing moves under the pointer), and brings them back once it has ended;
    // meanwhile neither can be chosen.
    void sheetFollowsASendThatStartsWhileItIsOpen()
    {
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        // Held so that the send stays open while the sheet is examined, and failing so that the
        // text does not become a new message.
        r.hub.on("POST", "/api/chat/send").reply(FakeAnswer(500, "{}").held());
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room(true));
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        // The composer needs some text, or there would be nothing to send below.
        s->composer()->textEdit()->insertPlainText(QStringLiteral("送信中の文"));

        contextRow(s, 2, layoutOf(s, 2).bubbleRect().center());
        auto *sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        // Reads the buttons anew at each call, so the same lambda shows the state before, during
        // and after the send. It uses the sheet's raw pointer and must not be called once the
        // sheet has closed.
        const auto enabledTexts = [sheet] {
            QStringList out;
            for (QPushButton *b : sheet->entryButtons()) {
                out << b->text() + (b->isEnabled() ? QString() : QStringLiteral("(off)"));
            }
            return out;
        };
        QCOMPARE(enabledTexts(), (QStringList{"返信", "コピー", "編集", "削除"}));

        auto send = s->logic()->composer()->sendMessage();
        QVERIFY(r.hub.waitForHeld(1));
        // All four stay in the list at their places, with 返信 and 編集 switched off. A sheet opened
        // during a send leaves them out instead.
        QCOMPARE(enabledTexts(), (QStringList{"返信(off)", "コピー", "編集(off)", "削除"}));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_action_sheet_while_sending"));
        // Real mouse clicks on the two disabled buttons. Choosing an entry would close the sheet,
        // so the sheet still being open afterwards shows that neither was chosen.
        QTest::mouseClick(sheet->entryButtons().at(0), Qt::LeftButton);
        QTest::mouseClick(sheet->entryButtons().at(2), Qt::LeftButton);
        settle();
        QVERIFY(sheet->isVisible() && !sheet->isFinished());

        // One answer was waiting, so the count also confirms that the clicks above started no
        // second send.
        QCOMPARE(r.hub.release(), 1);
        TestEnv::await(std::move(send));
        QCOMPARE(enabledTexts(), (QStringList{"返信", "コピー", "編集", "削除"}));
        QPointer<QWidget> guard(sheet);
        // The entry works again after the send has ended, and its effect is checked in the
        // composer's draft, not just by the sheet closing.
        sheet->entryButtons().at(0)->click();
        QVERIFY(gone(guard));
        QVERIFY(waitFor([&] { return s->logic()->composer()->draft().replyingTo().has_value(); }));
    }

    // The react button, the quick row, the chips the hub answers with, the users of a chip and
    // the full picker.
    void reactionsOnScreen()
    {
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        // Qt's JSON arrays and objects are values, so this is a copy. The changed object has to be
        // put back into the array and the array into the message, or the hub would go on serving
        // the old users.
        QJsonArray reactions = r.messages[3].value("reactions").toArray();
        QJsonObject first = reactions[0].toObject();
        first.insert("users", QJsonArray{"自分", "山田", "佐藤 花子"});
        reactions[0] = first;
        r.messages[3].insert("reactions", reactions);
        installReactions(r);
        UiTestWindow w(QSize(560, 900));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        const qint64 greeting = r.messages[1].value("id").toInteger();

        // Only confirmed messages have the button; system rows have none.
        QVERIFY(layoutOf(s, 0).reactButtonRect().isNull());
        // Someone else's bubble has the button on its right; the user's own has it on the left, so
        // the button faces the free side of the row in both cases.
        const QRect react = layoutOf(s, 1).reactButtonRect();
        QVERIFY(!react.isNull());
        QVERIFY(react.left() > layoutOf(s, 1).bubbleRect().right());
        QVERIFY(layoutOf(s, 2).reactButtonRect().right() < layoutOf(s, 2).bubbleRect().left());
        // Its tooltip names it.
        {
            showRow(s, 1);
            QWidget *viewport = s->messageList()->viewport();
            const QPoint at = inViewport(s, 1, react.center());
            // Asks for the tooltip directly, without the mouse having to rest on the button for
            // Qt's delay.
            QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
            QCoreApplication::sendEvent(viewport, &help);
            QVERIFY(waitFor([] { return QToolTip::text() == QStringLiteral("リアクション"); }));
            // Hidden again so that it is not left over the row for the clicks and screenshots that
            // follow.
            QToolTip::hideText();
        }
        clickRow(s, 1, react.center());
        auto *sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        // Opened from the react button, the sheet is the quick row alone, without copy, edit or
        // delete.
        QVERIFY(sheet->entryButtons().isEmpty());
        QStringList quick;
        for (auto *b : sheet->reactionButtons()) {
            quick << b->text();
        }
        QCOMPARE(quick, (QStringList{"👍", "👌", "🙏", "👀", "🙇‍♂️", "🙇‍♀️"}));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_reaction_picker"));
        QPointer<QWidget> guard(sheet);
        sheet->reactionButtons()[0]->click();
        QVERIFY(gone(guard));
        QVERIFY(waitFor([&] { return chips(s->logic()->timeline()->model()->at(1)) == QStringLiteral("👍1*"); }));
        // The request names the message in its path and has just the emoji in its body; it does
        // not say whether to add or remove.
        QCOMPARE(
            r.hub.lastRequest("POST", QStringLiteral("/api/messages/%1/reactions/toggle").arg(greeting)).jsonObject(),
            (QJsonObject{{"emoji", "👍"}}));
        // The model has changed already, but the row is laid out again later, so this waits too.
        // On screen the star for the user's own reaction comes first: "*👍 1".
        QVERIFY(waitFor([&] { return layoutOf(s, 1).reactionChipTexts() == QStringList{"*👍 1"}; }));

        // A tap on a chip toggles its emoji.
        clickRow(s, 1, layoutOf(s, 1).reactionChipRects().value(0).center());
        // The only reaction was the user's own, so toggling it off leaves the list empty and not a
        // chip with 0.
        QVERIFY(waitFor([&] { return s->logic()->timeline()->model()->at(1).reactions.isEmpty(); }));
        clickRow(s, 1, layoutOf(s, 1).reactButtonRect().center());
        sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        guard = sheet;
        // Index 3 of the quick row is 👀, going by the order compared above.
        sheet->reactionButtons()[3]->click();
        QVERIFY(gone(guard));
        QVERIFY(waitFor([&] { return chips(s->logic()->timeline()->model()->at(1)) == QStringLiteral("👀1*"); }));
        settle();
        // Row 3 has the prepared reactions with several users. It is scrolled into view so that
        // the screenshot shows its chips.
        showRow(s, 3);
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_reaction_chips"));

        // A long press on a chip lists who reacted.
        contextRow(s, 3, layoutOf(s, 3).reactionChipRects().value(0).center());
        auto *users = waitForLayer<ReactionUsersSheet>(w);
        QVERIFY(users);
        QCOMPARE(users->headerText(), QStringLiteral("3 件のリアクション"));
        QCOMPARE(users->shownNames(), (QStringList{"自分", "山田", "佐藤 花子"}));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_reaction_users"));
        guard = users;
        users->cancel();
        QVERIFY(gone(guard));
        // The second chip comes without names. The sheet still opens and shows its text for an
        // empty list.
        contextRow(s, 3, layoutOf(s, 3).reactionChipRects().value(1).center());
        users = waitForLayer<ReactionUsersSheet>(w);
        QVERIFY(users);
        QVERIFY(users->isEmptyTextShown());
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_reaction_users_empty"));
        guard = users;
        users->cancel();
        QVERIFY(gone(guard));

        // The full picker from the quick row's icon.
        clickRow(s, 1, layoutOf(s, 1).reactButtonRect().center());
        sheet = waitForLayer<MessageActionSheet>(w);
        QVERIFY(sheet);
        guard = sheet;
        sheet->moreButton()->click();
        QVERIFY(gone(guard));
        auto *full = waitForLayer<EmojiPickerSheet>(w);
        QVERIFY(full);
        // The sheet gives the picker its full fixed height and does not squeeze it.
        QCOMPARE(full->picker()->height(), EmojiPicker::pickerHeight);
        full->picker()->showCategory(0);
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_full_reaction_picker"));
        // The search narrows the list to a single emoji, so index 0 chosen below is certain to be
        // 🎉.
        full->picker()->searchField()->setText(QStringLiteral("party popper"));
        QCOMPARE(full->picker()->shownEmoji(), QStringList{"🎉"});
        guard = full;
        full->picker()->choose(0);
        QVERIFY(gone(guard));
        // 👀 is still there from the quick row further up, and 🎉 joins it after it in the order of
        // the list.
        QVERIFY(waitFor([&] { return chips(s->logic()->timeline()->model()->at(1)) == QStringLiteral("👀1* 🎉1*"); }));
        // Confirms that row 1 is still the message the test began with, since the checks above
        // went by row number.
        QCOMPARE(s->logic()->timeline()->model()->at(1).id, std::optional<qint64>(greeting));
    }

    // The sticker button opens the panel in the composer (recent emoji first), a choice sends it
    // and closes the panel; the button shows a keyboard while the panel is open.
    void stickerPanel()
    {
        FakeRoom r;
        r.post(QStringLiteral("スタンプを送ってください"));
        UiTestWindow w(QSize(560, 800));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        ComposerWidget *c = s->composer();
        QVERIFY(c->stickerButton()->isVisible());
        QCOMPARE(c->stickerButton()->toolTip(), QStringLiteral("スタンプ"));
        c->stickerButton()->click();
        QVERIFY(s->logic()->composer()->showStickerPanel());
        // Looked up inside the composer's panel once it is open. The pointer is used again after
        // the panel has been closed and reopened, so this relies on the picker being kept.
        auto *picker = c->stickerPanelSlot()->findChild<EmojiPicker *>();
        QVERIFY(picker);
        QVERIFY(waitFor([&] { return picker->isVisible(); }));
        // Nothing has been chosen yet, so the panel, which starts with the recent emoji, shows its
        // empty text.
        QVERIFY(picker->isEmptyTextShown());
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_sticker_panel_no_recents"));
        picker->showCategory(1);
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_sticker_panel"));
        // Index 0 is the first hit of the search; the request checked below shows that it is the
        // flag.
        picker->searchField()->setText(QStringLiteral("flag japan"));
        picker->choose(0);
        QVERIFY(r.hub.waitForRequests("POST", "/api/chat/send", 1));
        QCOMPARE(r.hub.lastRequest("POST", "/api/chat/send").jsonObject().value("message").toString(),
                 QStringLiteral("🇯🇵"));
        // Checked without waiting: the panel is closed by the choice itself and not by the hub's
        // answer.
        QVERIFY(!s->logic()->composer()->showStickerPanel());
        QVERIFY(waitFor([&] { return !picker->isVisible() && !s->logic()->composer()->isSending(); }));
        // Two messages: the one posted at the start and the sticker. A message made of one emoji
        // alone is laid out as a sticker and not as a text bubble.
        QVERIFY(waitFor([&] { return s->logic()->timeline()->model()->count() == 2 && layoutOf(s, 1).isSticker(); }));

        // Reopened: the recent emoji.
        c->stickerButton()->click();
        QVERIFY(waitFor([&] { return picker->isVisible(); }));
        // The emoji sent a moment ago is now the only recent one.
        QCOMPARE(picker->shownEmoji(), QStringList{"🇯🇵"});
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_sticker_panel_recents"));

        // While editing the button is off.
        c->stickerButton()->click();
        // An edit is of an existing text, and a sticker is sent as a message of its own, so its
        // button is disabled while the edit lasts.
        QVERIFY(s->logic()->composer()->startEdit(s->logic()->timeline()->model()->at(0)));
        QVERIFY(!c->stickerButton()->isEnabled());
    }

    // The viewer of an image attachment, and its text when the picture cannot be loaded.
    void imageViewer()
    {
        FakeRoom r;
        fillRichRoom(r);
        servePictures(r);
        UiTestWindow w(QSize(560, 800));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        clickRow(s, 3, layoutOf(s, 3).attachmentRects().value(0).center());
        // The viewer is pushed during the click, so it is on top already. The cast gives nullptr
        // if another page is there.
        auto *viewer = qobject_cast<ImageViewerScreen *>(w.navigator()->topPage());
        QVERIFY(viewer);
        QCOMPARE(w.navigator()->topRouteName(), ImageViewerScreen::routeName);
        QVERIFY(waitFor([&] { return viewer->state() == QLatin1String("shown"); }));
        // The size of the served picture, so the viewer has the full image and not a reduced
        // preview.
        QCOMPARE(viewer->imageView()->image().size(), QSize(640, 480));
        // The picture is requested with the user's token in a header. The hub records the path
        // decoded, so the slashes are plain here.
        QCOMPARE(r.hub.lastRequest("GET", "/api/image/rooms/7/photo.png").header("Authorization"),
                 QByteArray("Bearer tok-room"));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_image_viewer"));
        // Zooms about the middle of the view; the exact 2.0 shows that this factor lies within the
        // allowed range.
        viewer->imageView()->setZoom(2.0, viewer->imageView()->rect().center());
        QCOMPARE(viewer->imageView()->zoom(), 2.0);
        viewer->backButton()->click();
        QVERIFY(waitFor([&] { return w.navigator()->topPage() == s; }));

        // The picture of row 4 cannot be loaded. The viewer opens all the same and shows its text
        // in place of the image.
        clickRow(s, 4, layoutOf(s, 4).attachmentRects().value(0).center());
        viewer = qobject_cast<ImageViewerScreen *>(w.navigator()->topPage());
        QVERIFY(viewer);
        QVERIFY(waitFor([&] { return viewer->state() == QLatin1String("failed"); }));
        QVERIFY(viewer->failureLabel()->isVisible());
        QCOMPARE(viewer->failureLabel()->text(), QStringLiteral("画像を表示できません"));
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_image_viewer_failed"));
    }

    // A tap on a file row downloads it: a passive type goes to the desktop's opener, and when that
    // refuses it is offered for saving; a type that could run something is never opened.
    void downloadAndOpen()
    {
        FakeRoom r;
        const qint64 id = r.post(QStringLiteral(""));
        // The first attachment has a type but no name, so its name must come from the path. The
        // second has a name that ends in .sh and no type.
        r.messages.last().insert(
            "attachments",
            QJsonArray{QJsonObject{{"url", "/storage/r"}, {"path", "rooms/7/abc/report.pdf"}, {"type", "pdf"}},
                       QJsonObject{{"url", "/storage/s"}, {"path", "rooms/7/s"}, {"name", "install.sh"}}});
        r.hub.on("GET", "/api/files/download/rooms/7/abc/report.pdf")
            .reply(FakeAnswer::text(200, "%PDF-1.4 r", "application/pdf"));
        r.hub.on("GET", "/api/files/download/rooms/7/s")
            .reply(FakeAnswer::text(200, "#!/bin/sh\nrm -rf ~\n", "text/plain"));
        QList<QUrl> opened;
        // Records each URL and returns false, as a desktop without a program for the file would.
        // The list is captured by reference, so the opener has to be removed before the test
        // returns.
        UrlLauncher::setOpenerForTests([&opened](const QUrl &url) {
            opened << url;
            return false;
        });
        auto &picker = FakeFilePicker::install();
        const QString target = folder.filePath(QStringLiteral("kept.pdf"));
        // The fake picker's answer to the save question. The file appearing at this path proves
        // that the offer was made and carried out.
        picker.setSaveAnswer(target);
        UiTestWindow w(QSize(560, 800));
        QVERIFY(w.exposed());
        ChatRoomScreen *s = openRoom(w, room());
        QVERIFY(waitFor([&] { return s->bodyState() == QLatin1String("list"); }));
        QCOMPARE(s->logic()->timeline()->model()->at(0).id, std::optional<qint64>(id));

        clickRow(s, 0, layoutOf(s, 0).attachmentRects().value(0).center());
        QVERIFY(waitFor([&] { return opened.size() == 1; }));
        // The opener is given the local copy in the downloads folder, never the hub's URL.
        QCOMPARE(opened.first().toLocalFile(), Downloads::folder() + QStringLiteral("/report.pdf"));
        // The opener refused: the file is offered for saving elsewhere.
        QVERIFY(waitFor([&] { return QFileInfo::exists(target); }));
        QCOMPARE(picker.suggestedSaveNames(), QStringList{"report.pdf"});

        clickRow(s, 0, layoutOf(s, 0).attachmentRects().value(1).center());
        // For the script a dialog appears in place of the opener.
        auto *ask = waitForLayer<InWindowDialog>(w);
        QVERIFY(ask);
        settle();
        Screenshots::save(w.window.get(), QStringLiteral("chat_room_download_not_opened"));
        QPointer<QWidget> guard(ask);
        ask->button(0)->click();
        QVERIFY(gone(guard));
        // Still the one call from the PDF: the script was never passed to the opener.
        QCOMPARE(opened.size(), 1);
        QVERIFY(QFileInfo::exists(Downloads::folder() + QStringLiteral("/install.sh")));
        // The script was saved, so the user has the file, but without the owner's execute
        // permission.
        QVERIFY(!(QFileInfo(Downloads::folder() + QStringLiteral("/install.sh")).permissions() & QFile::ExeOwner));
        // Takes the opener back, since it refers to the local list that is destroyed when the test
        // ends.
        UrlLauncher::setOpenerForTests({});
    }
};

APP_TEST(TestRoomActionsScreen);
#include "test_room_actions_screen.moc"
