/*
 * Checks the helpers behind a chat bubble: which parts of a text are mentions or phone numbers,
 * whether "@all" counts when sending, how the time is written and which avatar a sender gets. Qt
 * Test runs each _data slot before the slot of the same name and then calls that slot once per
 * row, where QFETCH reads the columns by name and type. Span results go through highlighted(),
 * which flattens them to one string, so a row states its expectation as plain text. The clock is
 * passed in as an argument, so the expected times don't depend on the day of the run.
 */
#include "test_registry.h"

#include "chat/widgets/mention_text.h"
#include "chat/widgets/message_avatar.h"
#include "chat/widgets/message_time.h"

#include <QTest>

namespace {
// The highlighted parts of a text as "@name" words, "#number" for phone numbers.
QString highlighted(const QString &text, const QStringList &names, bool withPhones)
{
    QStringList out;
    for (const TextSpan &span : MentionText::spans(text, names, withPhones)) {
        // A span is a half-open range of UTF-16 units, so end - start is the length mid() needs:
        // in "@山田さん" the range 0 to 3 gives "@山田".
        out << (span.isMention ? QString() : QStringLiteral("#")) + text.mid(span.start, span.end - span.start);
    }
    // No spans give an empty string, so a row that expects "" demands that nothing is highlighted.
    // Joining also pins the number and the order of the spans.
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestMessageTexts : public QObject {
    Q_OBJECT

private slots:
    // Mentions: the longest member name first, "@all" only as a word, phone numbers only where
    // they are tappable and never inside a mention.
    void highlights_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<bool>("phones");
        QTest::addColumn<QString>("expected");
        // The shorter name is a prefix of the longer and stands first, so a matcher that took the
        // first fitting name would cut "@山田太郎です" down to "@山田".
        const QStringList yamada{QStringLiteral("山田"), QStringLiteral("山田太郎")};
        QTest::newRow("longest name") << "@山田太郎です" << yamada << false << "@山田太郎";
        QTest::newRow("shorter name") << "@山田さん" << yamada << false << "@山田";
        QTest::newRow("@all alone") << "@all" << yamada << false << "@all";
        QTest::newRow("@all and a blank") << "@all です" << yamada << false << "@all";
        // Highlighting and sending differ for this text: it is highlighted here, while
        // mentionAllAtSend expects false for it. Keep both rows when one of the two rules changes.
        QTest::newRow("@all and Japanese text") << "@allです" << yamada << false << "@all";
        QTest::newRow("@allen is no mention") << "@allen" << yamada << false << "";
        QTest::newRow("@allen of a member") << "@allen" << QStringList{QStringLiteral("allen")} << false << "@allen";
        // The underscore extends the word just as the "e" of "@allen" does, while the Japanese
        // letter in the row above ends it.
        QTest::newRow("@all_ is a word") << "@all_x" << yamada << false << "";
        QTest::newRow("after text") << "メール@all" << yamada << false << "@all";
        QTest::newRow("two mentions") << "@山田 と @山田太郎" << yamada << false << "@山田 @山田太郎";
        QTest::newRow("no members, no names") << "@山田" << QStringList{} << false << "";
        // An empty member name would match right after any "@" and turn a bare sign into a
        // mention.
        QTest::newRow("empty name ignored") << "@ です" << QStringList{QString()} << false << "";
        // Offsets count in the raw text. Escaping the markup before the search would shift them,
        // and highlighted() would cut out the wrong part.
        QTest::newRow("markup stays text")
            << "@<b>x</b>" << QStringList{QStringLiteral("<b>x</b>")} << false << "@<b>x</b>";
        QTest::newRow("phone tappable") << "03-1234-5678 に電話" << yamada << true << "#03-1234-5678";
        QTest::newRow("phone without a tap handler") << "03-1234-5678 に電話" << yamada << false << "";
        // Phones are switched on here, yet the one expected span is the mention. A second span for
        // the digits would add a "#" word and fail the row.
        QTest::newRow("phone inside a member name")
            << "@営業0312345678 さん" << QStringList{QStringLiteral("営業0312345678")} << true << "@営業0312345678";
        // Full-width digits are decimal digits to Unicode, so QChar::isDigit() accepts them. A
        // phone rule built on it would break this row.
        QTest::newRow("full-width digits are no number") << "０３１２３４５６７８" << yamada << true << "";
    }
    void highlights()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, members);
        QFETCH(bool, phones);
        QFETCH(QString, expected);
        QCOMPARE(highlighted(text, members, phones), expected);
    }

    // "@all" at send time: followed by any Unicode blank or the end (ECMAScript's \s, not PCRE's).
    void mentionAllAtSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("all");
        QTest::newRow("end") << "みなさん @all" << true;
        QTest::newRow("space") << "@all 集合" << true;
        QTest::newRow("ideographic space") << QStringLiteral("@all\u3000集合") << true;
        QTest::newRow("no-break space") << QStringLiteral("@all\u00A0集合") << true;
        // The newline itself is the blank that ends the mention, so the text needs no trimming
        // first.
        QTest::newRow("newline before the end") << "@all\n" << true;
        QTest::newRow("tab") << "@all\tx" << true;
        QTest::newRow("word") << "@allen" << false;
        QTest::newRow("Japanese right after") << "@allです" << false;
        QTest::newRow("none") << "all" << false;
    }
    void mentionAllAtSend()
    {
        QFETCH(QString, text);
        QFETCH(bool, all);
        QCOMPARE(MentionText::containsMentionAll(text), all);
    }

    // The time under a bubble, the clock at 14 March 2024 (local time).
    void bubbleTime_data()
    {
        // QFETCH needs the exact column type. A bare literal would be stored as a QString, hence
        // the T(...) around each value.
        QTest::addColumn<std::optional<QString>>("createdAt");
        QTest::addColumn<std::optional<QString>>("expected");
        using T = std::optional<QString>;
        QTest::newRow("today") << T("2024-03-14T09:05:00") << T("09:05");
        // Month and day carry no leading zero, but the hour does: "3/3 14:07" here and "09:05"
        // above.
        QTest::newRow("this year") << T("2024-03-03T14:07:00") << T("3/3 14:07");
        // The calendar year decides, not the age: this date is under three months before the clock
        // and still gets its year.
        QTest::newRow("last year") << T("2023-12-31T23:59:00") << T("2023/12/31 23:59");
        QTest::newRow("a blank for the T") << T("2024-03-14 09:05:00") << T("09:05");
        QTest::newRow("milliseconds") << T("2024-03-14T09:05:00.123") << T("09:05");
        QTest::newRow("garbage") << T("garbage") << T();
        // An optional that holds an empty string, unlike the absent one in the next row. Both must
        // give no label at all rather than an empty one.
        QTest::newRow("empty") << T(QString()) << T();
        QTest::newRow("absent") << T() << T();
    }
    void bubbleTime()
    {
        QFETCH(std::optional<QString>, createdAt);
        QFETCH(std::optional<QString>, expected);
        const QDateTime now(QDate(2024, 3, 14), QTime(14, 0));
        QCOMPARE(formatMessageTime(createdAt, now), expected);
    }

    // A time with a zone is shown in local time.
    void bubbleTimeWithZone()
    {
        const QDateTime utc(QDate(2024, 3, 14), QTime(0, 5), Qt::UTC);
        const QDateTime local = utc.toLocalTime();
        // The expected text depends on the zone of the machine. At UTC+9 the instant is 09:05 on
        // the 14th, the clock's own day, so only the time shows; at UTC-5 it is 19:05 on the 13th,
        // so "3/13 19:05" is expected.
        const QString expected = local.date() == QDate(2024, 3, 14) ? local.toString(QStringLiteral("HH:mm"))
                                                                    : local.toString(QStringLiteral("M/d HH:mm"));
        QCOMPARE(formatMessageTime(QStringLiteral("2024-03-14T00:05:00Z"), QDateTime(QDate(2024, 3, 14), QTime(12, 0))),
                 std::optional<QString>(expected));
    }

    // The initial circle's colour by sender id: six colours, negative ids count too.
    void avatarPalette_data()
    {
        QTest::addColumn<qint64>("id");
        // QColor::rgba() packs the value as 0xAARRGGBB, so the leading FF means fully opaque.
        QTest::addColumn<uint>("rgb");
        QTest::newRow("0") << qint64(0) << 0xFFFFADADu;
        QTest::newRow("7") << qint64(7) << 0xFFFFD6A5u;
        // With six colours, -1 has to wrap to the last one. In C++ -1 % 6 is -1, which is no valid
        // index, and taking the absolute value would give the colour of id 7, which this row rules
        // out.
        QTest::newRow("-1") << qint64(-1) << 0xFFBDB2FFu;
        QTest::newRow("6") << qint64(6) << 0xFFFFADADu;
        // A negative multiple of six wraps to the first colour, the same as 0 and 6.
        QTest::newRow("-6") << qint64(-6) << 0xFFFFADADu;
        QTest::newRow("4") << qint64(4) << 0xFFA0C4FFu;
    }
    void avatarPalette()
    {
        QFETCH(qint64, id);
        QFETCH(uint, rgb);
        QCOMPARE(messageAvatarColor(id).rgba(), rgb);
    }

    // Bots: the application icon unless the webhook has an http(s) picture; webhooks are not tappable.
    void botAvatars_data()
    {
        QTest::addColumn<QString>("senderType");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tappable");
        using T = std::optional<QString>;
        // The kinds travel as int because the column is an int; the slot casts the actual kind the
        // same way before comparing.
        const int appIcon = static_cast<int>(MessageAvatar::Kind::appIcon);
        const int picture = static_cast<int>(MessageAvatar::Kind::picture);
        const int initial = static_cast<int>(MessageAvatar::Kind::initial);
        QTest::newRow("webhook without a picture") << "webhook" << T() << appIcon << false;
        // A path without a scheme doesn't count as a picture for a webhook, so the icon stays.
        QTest::newRow("webhook with a path") << "webhook" << T("/static/bot.png") << appIcon << false;
        // The scheme has to be compared without regard to case, or this URL would fall back to the
        // icon.
        QTest::newRow("webhook with an upper-case https URL") << "webhook" << T("HTTPS://X/Y.PNG") << picture << false;
        QTest::newRow("member with a picture") << "user" << T("https://x/y.png") << picture << true;
        QTest::newRow("member without") << "user" << T() << initial << true;
        // The URL is present but empty. Testing only whether the optional has a value would choose
        // a picture with nothing to load.
        QTest::newRow("member with an empty URL") << "user" << T(QString()) << initial << true;
    }
    void botAvatars()
    {
        QFETCH(QString, senderType);
        QFETCH(std::optional<QString>, url);
        QFETCH(int, kind);
        QFETCH(bool, tappable);
        Message m;
        m.id = 1;
        m.userId = 5;
        m.sender = QStringLiteral("bot");
        m.senderType = senderType;
        m.senderAvatarUrl = url;
        const MessageAvatar avatar = messageAvatarFor(m, false);
        QCOMPARE(static_cast<int>(avatar.kind), kind);
        QCOMPARE(avatar.tappable, tappable);
        // These two don't depend on the row: the initial is upper-cased, and an empty name still
        // yields a character to draw.
        QCOMPARE(messageAvatarInitial(QStringLiteral("bot")), QStringLiteral("B"));
        QCOMPARE(messageAvatarInitial(QString()), QStringLiteral("?"));
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included here, after the class, because
// that code uses the complete type.
APP_TEST(TestMessageTexts);
#include "test_message_texts.moc"
