/*
 * Checks MentionCompleter with plain strings, caret positions and a fixed member list. update()
 * looks at the text before the caret, decides whether an "@" word is open there, and sets the
 * range, the candidates and the offer of "all" that the getters return. replaceQuery() works on
 * the range remembered from that call, so update() has to run first. resolve() is static and gets
 * the text, the names and the picks as arguments, so its cases need no completer.
 */
#include "test_registry.h"

#include "chat/screens/room/mention_completer.h"

#include <QTest>

namespace {
User user(qint64 id, const QString &name)
{
    User u;
    u.id = id;
    u.name = name;
    return u;
}

// The names are chosen to collide: 山田 is the beginning of 山田太郎, and Alice begins with the same two
// letters as "all". The order matters too, because candidates are expected in it.
QList<User> members()
{
    return {user(1, QStringLiteral("山田")), user(2, QStringLiteral("山田太郎")), user(3, QStringLiteral("Alice")),
            user(4, QStringLiteral("Yamamoto"))};
}

QStringList names(const QList<User> &users)
{
    QStringList out;
    for (const User &u : users) {
        out << u.name;
    }
    return out;
}

QStringList memberNames() { return names(members()); }
} // namespace

// The composer's mention list without a hub: which "@" word is being completed, whom it offers,
// what a pick puts into the text, and which picks a text still carries when it is sent.
class TestMentionCompleter : public QObject {
    Q_OBJECT

private slots:
    void offers_data()
    {
        QTest::addColumn<QString>("text");
        // Positions count the UTF-16 units of a QString; each Japanese character used here is one
        // unit.
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        // -1: nothing offered.
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<bool>("offerAll");

        const QStringList everyone = memberNames();
        // With the caret right behind the "@" the word is empty: it is contained in every name and
        // is a beginning of "all".
        QTest::newRow("a bare @ offers everyone and all") << "@" << 1 << 1 << 0 << everyone << true;
        // The word may stand anywhere in a name, here at its second character, whereas "all" is
        // matched from its beginning.
        QTest::newRow("names containing the word")
            << "@田" << 2 << 2 << 0 << QStringList{QStringLiteral("山田"), QStringLiteral("山田太郎")} << false;
        QTest::newRow("case is ignored") << "@yAMA" << 5 << 5 << 0 << QStringList{QStringLiteral("Yamamoto")} << false;
        QTest::newRow("a prefix of all, and a name with it")
            << "@al" << 3 << 3 << 0 << QStringList{QStringLiteral("Alice")} << true;
        // No name contains "all", yet the list is active: the offer of "all" is enough without
        // candidates.
        QTest::newRow("only all") << "@all" << 4 << 4 << 0 << QStringList{} << true;
        // Five characters and a space put the "@" at 6; with three more characters behind it the
        // caret is at 10. 山田 is not offered, as it lacks the third character.
        QTest::newRow("after a space") << "こんにちは @山田太" << 10 << 10 << 6
                                       << QStringList{QStringLiteral("山田太郎")} << false;
        QTest::newRow("after a line break")
            << "一行目\n@Ali" << 8 << 8 << 4 << QStringList{QStringLiteral("Alice")} << false;
        // The caret at 4 ends the word at "Yam"; what follows it in the text plays no part in the
        // search.
        QTest::newRow("the word up to the caret")
            << "@Yam です" << 4 << 4 << 0 << QStringList{QStringLiteral("Yamamoto")} << false;
        // The "@" at 4 follows a letter. To open a mention it has to be at the start of the text
        // or behind white space.
        QTest::newRow("inside a word is no mention") << "mail@Ali" << 8 << 8 << -1 << QStringList{} << false;
        QTest::newRow("a space ends the word") << "@Ali ce" << 7 << 7 << -1 << QStringList{} << false;
        // The word itself is well formed, but with nobody to offer the completer stays inactive
        // and reports no range.
        QTest::newRow("no one and not all") << "@zz" << 3 << 3 << -1 << QStringList{} << false;
        QTest::newRow("no @ at all") << "山田" << 2 << 2 << -1 << QStringList{} << false;
        QTest::newRow("a selection offers nothing") << "@Ali" << 1 << 4 << -1 << QStringList{} << false;
        // A caret at 9 in a text of four characters is refused, not moved back to the end.
        QTest::newRow("a caret past the text") << "@Ali" << 9 << 9 << -1 << QStringList{} << false;
    }
    void offers()
    {
        QFETCH(QString, text);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        QFETCH(int, start);
        QFETCH(QStringList, candidates);
        QFETCH(bool, offerAll);
        MentionCompleter completer;
        completer.update(text, selectionStart, selectionEnd, members());
        QCOMPARE(completer.active(), start >= 0);
        QCOMPARE(completer.start(), start);
        // The range ends at the caret while something is offered and is -1, like the start,
        // otherwise.
        QCOMPARE(completer.end(), start >= 0 ? selectionEnd : -1);
        QCOMPARE(names(completer.candidates()), candidates);
        QCOMPARE(completer.offerAll(), offerAll);
    }

    // At most candidateLimit members, in the members' order.
    void candidatesAreLimited()
    {
        QList<User> many;
        // Every name matches the query and the ids count up from 1, so the id of the last
        // candidate equals the limit exactly when the first ones were kept in order.
        for (int i = 1; i <= MentionCompleter::candidateLimit + 3; ++i) {
            many << user(i, QStringLiteral("社員%1").arg(i));
        }
        MentionCompleter completer;
        completer.update(QStringLiteral("@社員"), 3, 3, many);
        QCOMPARE(completer.candidates().size(), MentionCompleter::candidateLimit);
        QCOMPARE(completer.candidates().first().id, 1);
        QCOMPARE(completer.candidates().last().id, MentionCompleter::candidateLimit);
    }

    // The screen is told only when what is offered changes: offering anew each time, hiding once.
    void tellsOnlyChanges()
    {
        MentionCompleter completer;
        QVERIFY(!completer.update(QStringLiteral("山田"), 2, 2, members()));
        QVERIFY(completer.update(QStringLiteral("@山"), 2, 2, members()));
        // The same two members are offered as before, yet this counts as a change: while the list
        // is active, an update reports true even if the names stay the same.
        QVERIFY(completer.update(QStringLiteral("@山田"), 3, 3, members()));
        // The space ends the word, so this update hides the list, which is reported once; the
        // update and the hide() after it find it hidden already and report nothing.
        QVERIFY(completer.update(QStringLiteral("@山田 "), 4, 4, members()));
        QVERIFY(!completer.active());
        QVERIFY(!completer.update(QStringLiteral("@山田 x"), 5, 5, members()));
        QVERIFY(!completer.hide());
    }

    void replaceQuery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("caret");
        // The text when the pick comes (it may have changed since it was typed).
        QTest::addColumn<QString>("textAtPick");
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<int>("newCaret");

        // The "@" is at 5 and "@Alice " has seven characters, so the new caret is 5 + 7 = 12.
        QTest::newRow("at the end") << "よろしく @Ali" << 9 << "よろしく @Ali"
                                    << "よろしく @Alice " << 12;
        // Only the range from 0 to 4 is replaced. The inserted text brings its own space and the
        // old one stays, which gives two, with the caret between them at 7.
        QTest::newRow("before more text") << "@Ali です" << 4 << "@Ali です"
                                          << "@Alice  です" << 7;
        // The remembered range is 5 to 9, but the text at the pick has only seven characters. The
        // end has to be cut to 7, or the replacement would reach past the text.
        QTest::newRow("the text got shorter") << "よろしく @Ali" << 9 << "よろしく @A"
                                              << "よろしく @Alice " << 12;
    }
    void replaceQuery()
    {
        QFETCH(QString, typed);
        QFETCH(int, caret);
        QFETCH(QString, textAtPick);
        QFETCH(QString, replaced);
        QFETCH(int, newCaret);
        MentionCompleter completer;
        QVERIFY(completer.update(typed, caret, caret, members()));
        const auto out = completer.replaceQuery(textAtPick, QStringLiteral("@Alice "));
        QVERIFY(out);
        QCOMPARE(out->text, replaced);
        QCOMPARE(out->caret, newCaret);
    }

    void replaceQueryWhileNothingIsOffered()
    {
        MentionCompleter completer;
        // Without an earlier update() there is no range to replace, so the result is empty even
        // though the text holds an "@" word.
        QVERIFY(!completer.replaceQuery(QStringLiteral("@Ali"), QStringLiteral("@Alice ")));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<ComposerDraft::PickedMention>>("picked");
        QTest::addColumn<bool>("allPicked");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("all");

        const ComposerDraft::PickedMention yamada{1, QStringLiteral("山田")};
        const ComposerDraft::PickedMention taro{2, QStringLiteral("山田太郎")};
        QTest::newRow("picked and still there") << "@山田 さん" << QList{yamada} << false << QList<qint64>{1} << false;
        // The longest member name wins: "@山田太郎" belongs to member 2, who was not picked, so the
        // pick of member 1 is not found and no id results.
        QTest::newRow("the longer name is another member")
            << "@山田太郎 さん" << QList{yamada} << false << QList<qint64>{} << false;
        // 山田 was picked twice and stands in the text after 山田太郎, yet the ids come out as 1, 2
        // without a repeat.
        QTest::newRow("both, each once") << "@山田太郎 と @山田 と @山田" << QList{yamada, taro, yamada} << false
                                         << QList<qint64>{1, 2} << false;
        // The flag for "all" alone is not enough either: once "@all" is gone from the text, nobody
        // is mentioned.
        QTest::newRow("deleted from the text") << "さん" << QList{yamada} << true << QList<qint64>{} << false;
        QTest::newRow("all picked and there")
            << "@all 集合" << QList<ComposerDraft::PickedMention>{} << true << QList<qint64>{} << true;
        QTest::newRow("all typed but not picked")
            << "@all 集合" << QList<ComposerDraft::PickedMention>{} << false << QList<qint64>{} << false;
    }
    void resolve()
    {
        QFETCH(QString, text);
        QFETCH(QList<ComposerDraft::PickedMention>, picked);
        QFETCH(bool, allPicked);
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, all);
        // All member names are passed, not just the picked ones; without them a longer name could
        // not be told from a picked shorter one.
        const MentionCompleter::Resolved out = MentionCompleter::resolve(text, memberNames(), picked, allPicked);
        QCOMPARE(out.ids, ids);
        QCOMPARE(out.all, all);
    }
};

APP_TEST(TestMentionCompleter);
#include "test_mention_completer.moc"
