#include "test_registry.h"

#include "chat/utils/attachment_util.h"
#include "chat/utils/room_avatar_url.h"
#include "chat/utils/sticker_util.h"

#include <QTest>

#include <unicode/uchar.h>

namespace {
std::optional<QString> optText(const QString &s)
{
    if (s == QLatin1String("<none>")) {
        return std::nullopt;
    }
    return s;
}
} // namespace

class TestAttachmentUtil : public QObject {
    Q_OBJECT
private slots:
    void predicates_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("renderable");
        QTest::addColumn<bool>("fax");
        const QString none = "<none>";
        QTest::newRow("pdf by name without a path") << ""
                                                    << "report.PDF" << none << none << true << false << false << false;
        QTest::newRow("pdf by name with a path") << ""
                                                 << "report.PDF"
                                                 << "r/report.pdf" << none << true << false << true << true;
        QTest::newRow("pdf by type") << "u"
                                     << "書類" << none << "pdf" << true << false << true << false;
        QTest::newRow("pdf by url when nameless")
            << "https://h/a.pdf" << none << none << none << true << false << true << false;
        QTest::newRow("name wins over url") << "https://h/a.pdf"
                                            << "a.txt" << none << none << false << false << true << false;
        QTest::newRow("image type with an empty path") << "u"
                                                       << "a.png"
                                                       << ""
                                                       << "image" << false << false << true << false;
        QTest::newRow("image type with a path") << ""
                                                << "写真"
                                                << "r/x"
                                                << "image" << false << true << true << true;
        QTest::newRow("image by name ending") << ""
                                              << "a.JPEG"
                                              << "r/a" << none << false << true << true << true;
        QTest::newRow("image by path when nameless")
            << "" << none << "r/a.webp" << none << false << true << true << true;
        QTest::newRow("other file with a path") << ""
                                                << "a.zip"
                                                << "r/a.zip"
                                                << "file" << false << false << true << false;
        QTest::newRow("nothing at all") << "" << none << none << none << false << false << false << false;
    }
    void predicates()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(bool, pdf);
        QFETCH(bool, image);
        QFETCH(bool, renderable);
        QFETCH(bool, fax);
        Attachment a;
        a.url = url;
        a.name = optText(name);
        a.path = optText(path);
        a.type = optText(type);
        QCOMPARE(attachmentIsPdf(a), pdf);
        QCOMPARE(attachmentIsImage(a), image);
        QCOMPARE(attachmentIsRenderable(a), renderable);
        QCOMPARE(attachmentCanFax(a), fax);
    }
};

class TestRoomListIconUrl : public QObject {
    Q_OBJECT
private slots:
    void iconUrl_data()
    {
        QTest::addColumn<QString>("iconUrl");
        QTest::addColumn<QString>("updatedAt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("space and colon encoded") << "https://hub/i/3.png"
                                                 << "2025-01-01 10:00"
                                                 << "https://hub/i/3.png?v=2025-01-01%2010%3A00";
        QTest::newRow("component set kept") << "https://hub/i.png"
                                            << "a-_.!~*'()z"
                                            << "https://hub/i.png?v=a-_.!~*'()z";
        QTest::newRow("reserved and non-ASCII") << "https://hub/i.png"
                                                << "+/?&=#日"
                                                << "https://hub/i.png?v=%2B%2F%3F%26%3D%23%E6%97%A5";
        QTest::newRow("a query of its own stays in front")
            << "https://hub/i.png?size=64&sig=a%2Bb"
            << "2025-01-01 10:00"
            << "https://hub/i.png?size=64&sig=a%2Bb&v=2025-01-01%2010%3A00";
        QTest::newRow("empty query") << "https://hub/i.png?"
                                     << "7"
                                     << "https://hub/i.png?v=7";
        QTest::newRow("fragment stays last") << "https://hub/i.png?x=1#top"
                                             << "7"
                                             << "https://hub/i.png?x=1&v=7#top";
        QTest::newRow("empty update time") << "https://hub/i.png"
                                           << ""
                                           << "https://hub/i.png?v=";
        QTest::newRow("no icon url") << "<none>"
                                     << "2025"
                                     << "<none>";
        QTest::newRow("empty icon url") << ""
                                        << "2025"
                                        << "<none>";
    }
    void iconUrl()
    {
        QFETCH(QString, iconUrl);
        QFETCH(QString, updatedAt);
        QFETCH(QString, expected);
        ChatRoom room;
        room.iconUrl = optText(iconUrl);
        room.updatedAt = updatedAt;
        QCOMPARE(roomListIconUrl(room), optText(expected));
    }
};

class TestStickerContent : public QObject {
    Q_OBJECT
private slots:
    void sticker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sticker");
        QTest::newRow("thumbs up with spaces") << " 👍 " << true;
        QTest::newRow("two emoji") << "👍👍" << false;
        QTest::newRow("flag of two regional indicators") << "🇯🇵" << true;
        QTest::newRow("three regional indicators") << "🇯🇵🇺" << false;
        QTest::newRow("copyright sign") << "©" << true;
        QTest::newRow("keycap digit") << "1️⃣" << false;
        QTest::newRow("family joined by ZWJ") << "👨‍👩‍👧" << true;
        QTest::newRow("skin tone") << "👍🏽" << true;
        QTest::newRow("heart with variation selector") << "❤️" << true;
        QTest::newRow("rainbow flag") << "🏳️‍🌈" << true;
        QTest::newRow("ideographic spaces around") << "\u3000🎉\u3000" << true;
        QTest::newRow("letter") << "a" << false;
        QTest::newRow("kanji") << "了" << false;
        QTest::newRow("emoji with text") << "👍OK" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "   " << false;
    }
    void sticker()
    {
        QFETCH(QString, text);
        QFETCH(bool, sticker);
        QCOMPARE(isStickerContent(text), sticker);
        QCOMPARE(isStickerContentSegmented(text), sticker);
    }

    // The quick refusal gives the answer that segmenting the text gives, for texts of every kind.
    void quickAnswerIsTheSegmentedOne_data()
    {
        QTest::addColumn<QString>("text");
        const QStringList texts{// emoji sequences and their parts
                                "😀", "😀😀", "👍🏽", "👍🏽👍", "🏽", "🏽👍", "👨‍👩‍👧‍👦",
                                "👨‍👩‍", "‍👨", "👩‍❤️‍💋‍👨", "🧑🏿‍🚀",
                                "👁️‍🗨️",
                                // flags and regional indicators
                                "🇯🇵", "🇯🇵🇺🇸", "🇯", "🇯🇵🇺", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", "🏳️‍🌈",
                                "🏳️‍⚧️", "🏴‍☠️",
                                // keycaps, variation selectors and text-style symbols
                                "1️⃣", "#️⃣", "*️⃣", "#⃣", "©", "©️", "®", "™️", "❤", "❤️",
                                "❤︎", "☺", "☺️", "↔️", "‼️", "〰️", "〽️", "\u20E3", "\uFE0F",
                                "❤️\uFE0F\uFE0F", "😀\u0301", "😀\u0301\u0301\u0301",
                                // prefixes and spacing marks around an emoji
                                "\u0600😀", "\u0600", "😀\u0903", "\u0915\u094D\u0937", "😀\u200D", "\u200D",
                                // plain texts
                                "a", "OK", "12345", "了解です", "了", "ｱ", "한", "한😀", "\u1100\u1161", "カ\u3099",
                                "e\u0301", "明日の会議は 10 時からです。", "@山田 了解", "03-1234-5678",
                                // mixed
                                "👍OK", "OK👍", "👍 👍", "了解👍", "👍了解", "👍\n", "\n👍", "👍\r\n👍", "a\u200D😀", "😀\u200Da",
                                "🇯a", "a🇯🇵", "😀\t😀", "\u3000🎉\u3000", " 👍 ", "", "   ", "\u00A0👍\u00A0", "\u2028👍"};
        for (const QString &text : texts) {
            // Named by its code points: several of them do not show.
            QStringList points;
            for (const char32_t c : text.toUcs4()) {
                points << QString::number(static_cast<uint>(c), 16).toUpper();
            }
            QTest::newRow(text.isEmpty() ? "empty" : qPrintable(points.join(QLatin1Char(' ')))) << text;
        }
    }
    void quickAnswerIsTheSegmentedOne()
    {
        QFETCH(QString, text);
        QCOMPARE(isStickerContent(text), isStickerContentSegmented(text));
    }

    // Every code point that the segmentation treats apart (all but the plain ones, of which every
    // 997th), alone and beside an emoji, a skin tone, a joiner and a regional indicator.
    void quickAnswerIsTheSegmentedOneForEveryKindOfCodePoint()
    {
        const QStringList around{QStringLiteral("👍"), QStringLiteral("🏽"), QStringLiteral("😀\u200D"),
                                 QStringLiteral("🇯"), QStringLiteral("\u0600")};
        int checked = 0;
        for (char32_t c = 1; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            const bool plain =
                u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER
                && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
            if (plain && c % 997 != 0) {
                continue;
            }
            const QString one = QString::fromUcs4(&c, 1);
            QStringList texts{one};
            for (const QString &other : around) {
                texts << other + one << one + other;
            }
            for (const QString &text : texts) {
                if (isStickerContent(text) != isStickerContentSegmented(text)) {
                    QFAIL(qPrintable(
                        QStringLiteral("U+%1 in \"%2\"").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).arg(text)));
                }
                ++checked;
            }
        }
        QVERIFY(checked > 10000);
    }
};

APP_TEST(TestAttachmentUtil);
APP_TEST(TestRoomListIconUrl);
APP_TEST(TestStickerContent);

#include "test_chat_text_utils.moc"
