/*
 * Checks ComposerDraft as a plain value, with no view and no hub: a case builds a draft, changes
 * it through its methods and compares what the getters return. The take, restore and edit cases
 * start from fullDraft(), which sets text, two files, a reply, a notify time and both kinds of
 * mention, so that a field lost or left behind shows up. take() moves that state into a Snapshot,
 * and restore() merges the snapshot into a draft that has been used in between. The other cases
 * start from an empty draft or call the preview function directly.
 */
#include "test_registry.h"

#include "chat/screens/room/composer_draft.h"

#include <QTest>

namespace {
Message message(qint64 id, const QString &content)
{
    Message m;
    m.id = id;
    m.content = content;
    return m;
}

// The size and the path are made up: the cases here compare names and counts and never open the
// file.
PendingFile file(const QString &name) { return PendingFile{name, 10, QStringLiteral("/tmp/") + name}; }

// A draft with everything a message can take from it.
ComposerDraft fullDraft()
{
    ComposerDraft draft;
    // Eight characters with blanks on both sides, so that a take can be seen to trim to the four
    // in the middle. The caret at 7 is neither 0 nor the end, which makes its reset visible.
    draft.setText(QStringLiteral("  資料です  "), 7);
    draft.addFile(file(QStringLiteral("a.pdf")));
    draft.addFile(file(QStringLiteral("b.pdf")));
    draft.setReplyingTo(message(5, QStringLiteral("元の文")));
    draft.setNotifyAt(QDateTime(QDate(2025, 2, 1), QTime(9, 0)));
    draft.pickMention(2, QStringLiteral("山田"));
    draft.pickMentionAll();
    return draft;
}
} // namespace

// The composer's draft as a value: what a send takes out of it and what a failed send puts back,
// beside what was typed and picked while the send ran.
class TestComposerDraft : public QObject {
    Q_OBJECT

private slots:
    // A send leaves an empty composer for the next message.
    void takeLeavesNothingForTheNextMessage()
    {
        ComposerDraft draft = fullDraft();
        // Everything below reads either the snapshot or the draft after this call, so the two
        // halves of the case together show that the state was moved, not copied.
        const ComposerDraft::Snapshot taken = draft.take();
        QCOMPARE(taken.text, QStringLiteral("資料です"));
        QCOMPARE(taken.files.size(), 2);
        QCOMPARE(taken.replyingTo->id, 5);
        QCOMPARE(taken.notifyAt, QDateTime(QDate(2025, 2, 1), QTime(9, 0)));
        QCOMPARE(taken.pickedMentions.size(), 1);
        QVERIFY(taken.mentionAll);

        QCOMPARE(draft.text(), QString());
        QCOMPARE(draft.selectionStart(), 0);
        QCOMPARE(draft.selectionEnd(), 0);
        QVERIFY(draft.pendingFiles().isEmpty());
        QVERIFY(!draft.replyingTo());
        QVERIFY(!draft.notifyNow());
        QVERIFY(!draft.notifyAt());
        QVERIFY(draft.pickedMentions().isEmpty());
        QVERIFY(!draft.mentionAll());
    }

    void restoreKeepsWhatWasTypedMeanwhile_data()
    {
        // The rows differ only in the text typed between take() and restore(); the files, the
        // reply and the mentions are the same in all three.
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("restored");

        QTest::newRow("nothing") << ""
                                 << "資料です";
        // Text made only of blanks counts as nothing typed: it is dropped, and no line break is
        // left behind the restored text.
        QTest::newRow("only spaces") << "  \n"
                                     << "資料です";
        // The failed text comes first, then a line break, then the new text with its own leading
        // space: 4 + 1 + 3 = 8 characters, so the caret is expected at 8.
        QTest::newRow("more text, after the failed one") << " 続き"
                                                         << "資料です\n 続き";
    }
    void restoreKeepsWhatWasTypedMeanwhile()
    {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, restored);
        ComposerDraft draft = fullDraft();
        const ComposerDraft::Snapshot taken = draft.take();
        // The caret is put at 0 on purpose, so that restore() has to move it to the end of the
        // merged text.
        draft.setValue(typedMeanwhile, 0, 0);
        draft.addFile(file(QStringLiteral("c.pdf")));
        draft.restore(taken);
        QCOMPARE(draft.text(), restored);
        QCOMPARE(draft.selectionStart(), static_cast<int>(restored.size()));
        QCOMPARE(draft.selectionEnd(), static_cast<int>(restored.size()));
        QStringList files;
        for (const PendingFile &f : draft.pendingFiles()) {
            files << f.name;
        }
        // Files merge the other way round from the text: c.pdf, added while the send ran, keeps
        // the first place and the files of the failed message follow in their old order.
        QCOMPARE(files, (QStringList{QStringLiteral("c.pdf"), QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
        // No reply, time or mention was chosen after the take, so the taken ones come back as they
        // were.
        QCOMPARE(draft.replyingTo()->id, 5);
        QCOMPARE(draft.notifyAt(), QDateTime(QDate(2025, 2, 1), QTime(9, 0)));
        QCOMPARE(draft.pickedMentions(), (QList<ComposerDraft::PickedMention>{{2, QStringLiteral("山田")}}));
        QVERIFY(draft.mentionAll());
    }

    // The free slots follow the files; removing out of range changes nothing.
    void fileSlots()
    {
        ComposerDraft draft;
        QCOMPARE(draft.freeFileSlots(), ComposerDraft::maxFiles);
        draft.addFile(file(QStringLiteral("a.pdf")));
        QCOMPARE(draft.freeFileSlots(), ComposerDraft::maxFiles - 1);
        // With one file in the draft, 1 is just past the end and -1 lies before the start. Had
        // either call removed the file, removing index 0 below would fail.
        QVERIFY(!draft.removeFile(1));
        QVERIFY(!draft.removeFile(-1));
        QVERIFY(draft.removeFile(0));
        QCOMPARE(draft.freeFileSlots(), ComposerDraft::maxFiles);
    }

    // An edit shows the message's text and attachments and drops the files and the reply; closing
    // it empties the composer.
    void editOpensAndCloses()
    {
        ComposerDraft draft = fullDraft();
        Message edited = message(9, QStringLiteral("直す文"));
        Attachment kept;
        kept.name = QStringLiteral("図.png");
        edited.attachments = {kept};
        draft.startEdit(edited);
        QCOMPARE(draft.text(), QStringLiteral("直す文"));
        // The caret stands behind the three characters of the message's text.
        QCOMPARE(draft.selectionEnd(), 3);
        QCOMPARE(draft.editingMessage()->id, 9);
        QCOMPARE(draft.editingAttachments().size(), 1);
        QVERIFY(draft.pendingFiles().isEmpty());
        QVERIFY(!draft.replyingTo());
        QVERIFY(!draft.removeEditingAttachment(1));
        QVERIFY(draft.removeEditingAttachment(0));
        // The text that stood in the draft before the edit does not come back: closing leaves the
        // composer empty.
        draft.endEdit();
        QVERIFY(!draft.editingMessage());
        QCOMPARE(draft.text(), QString());
        QVERIFY(draft.editingAttachments().isEmpty());
    }

    // "すぐ通知" and a notify time exclude each other.
    void notifyOptionsExcludeEachOther()
    {
        ComposerDraft draft;
        const QDateTime at(QDate(2025, 2, 1), QTime(9, 0));
        draft.setNotifyAt(at);
        draft.setNotifyNow(true);
        QVERIFY(!draft.notifyAt());
        draft.setNotifyAt(at);
        QVERIFY(!draft.notifyNow());
        QCOMPARE(draft.notifyAt(), at);
        // Switching the immediate option off must leave a chosen time alone; only switching it on
        // clears the time.
        draft.setNotifyNow(false);
        QCOMPARE(draft.notifyAt(), at);
    }

    // A member picked again is one entry, under the name picked last.
    void pickingAgainKeepsOneEntry()
    {
        ComposerDraft draft;
        draft.pickMention(2, QStringLiteral("山田"));
        draft.pickMention(3, QStringLiteral("佐藤"));
        // The second pick of member 2 changes the name in place: the entry stays ahead of member 3
        // instead of moving to the end.
        draft.pickMention(2, QStringLiteral("山田太郎"));
        QCOMPARE(draft.pickedMentions(),
                 (QList<ComposerDraft::PickedMention>{{2, QStringLiteral("山田太郎")}, {3, QStringLiteral("佐藤")}}));
    }

    void previewText_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("preview");

        QTest::newRow("text, trimmed") << " こんにちは \n" << false << "こんにちは";
        QTest::newRow("text beside a file") << "見てください" << true << "見てください";
        // Blanks alone count as no text, so the attachment decides the preview. The label is
        // general and does not show the file's name.
        QTest::newRow("only a file") << "  " << true << "📎 添付ファイル";
        QTest::newRow("nothing") << "" << false << "";
    }
    void previewText()
    {
        QFETCH(QString, content);
        QFETCH(bool, withFile);
        QFETCH(QString, preview);
        Message m = message(1, content);
        if (withFile) {
            Attachment a;
            a.name = QStringLiteral("a.pdf");
            m.attachments = {a};
        }
        QCOMPARE(ComposerDraft::previewText(m), preview);
    }
};

// A class with Q_OBJECT defined in a .cpp file needs the .moc include below, and it has to come
// after the class definition.
APP_TEST(TestComposerDraft);
#include "test_composer_draft.moc"
