#include "test_registry.h"

#include "chat/utils/attachment_util.h"
#include "chat/utils/room_avatar_url.h"
#include "chat/utils/sticker_util.h"

#include <QTest>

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
    // The expected values follow two rules. A row is renderable when its url or its path is
    // non-empty, and can be faxed when it is a PDF or an image and also has a non-empty path.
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
        // The upper-case ending still counts as PDF, but with neither url nor path there is
        // nothing to render or fax.
        QTest::newRow("pdf by name without a path") << ""
                                                    << "report.PDF" << none << none << true << false << false << false;
        QTest::newRow("pdf by name with a path") << ""
                                                 << "report.PDF"
                                                 << "r/report.pdf" << none << true << false << true << true;
        QTest::newRow("pdf by type") << "u"
                                     << "書類" << none << "pdf" << true << false << true << false;
        QTest::newRow("pdf by url when nameless")
            << "https://h/a.pdf" << none << none << none << true << false << true << false;
        // The url is consulted for the ending only when there is no name, so "a.txt" hides the
        // "a.pdf" in the url. The url still makes the row renderable.
        QTest::newRow("name wins over url") << "https://h/a.pdf"
                                            << "a.txt" << none << none << false << false << true << false;
        // An empty path counts like a missing one: despite the type and the .png name this is not
        // an image, and only the url keeps it renderable.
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
        // A path alone is not enough to fax; the file must be a PDF or an image too.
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
        // The url is set without optText, so here "" is what stands for no url.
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
        // The update time becomes the v parameter, percent-encoded: the space turns into %20 and
        // the colon into %3A.
        QTest::newRow("space and colon encoded") << "https://hub/i/3.png"
                                                 << "2025-01-01 10:00"
                                                 << "https://hub/i/3.png?v=2025-01-01%2010%3A00";
        QTest::newRow("component set kept") << "https://hub/i.png"
                                            << "a-_.!~*'()z"
                                            << "https://hub/i.png?v=a-_.!~*'()z";
        // Non-ASCII text is encoded by its UTF-8 bytes, so the one character 日 becomes the three
        // escapes %E6%97%A5.
        QTest::newRow("reserved and non-ASCII") << "https://hub/i.png"
                                                << "+/?&=#日"
                                                << "https://hub/i.png?v=%2B%2F%3F%26%3D%23%E6%97%A5";
        // An existing query is joined with "&" and not encoded again: its %2B must not become
        // %252B.
        QTest::newRow("a query of its own stays in front")
            << "https://hub/i.png?size=64&sig=a%2Bb"
            << "2025-01-01 10:00"
            << "https://hub/i.png?size=64&sig=a%2Bb&v=2025-01-01%2010%3A00";
        QTest::newRow("empty query") << "https://hub/i.png?"
                                     << "7"
                                     << "https://hub/i.png?v=7";
        // The parameter goes before the "#", since anything after it would belong to the fragment
        // and not to the query.
        QTest::newRow("fragment stays last") << "https://hub/i.png?x=1#top"
                                             << "7"
                                             << "https://hub/i.png?x=1&v=7#top";
        QTest::newRow("empty update time") << "https://hub/i.png"
                                           << ""
                                           << "https://hub/i.png?v=";
        QTest::newRow("no icon url") << "<none>"
                                     << "2025"
                                     << "<none>";
        // An empty icon url gives no address at all, rather than a lone "?v=2025".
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
        // A flag is a pair of regional indicators, so two code points count as one emoji here; in
        // the next row the third is left over and the text no longer qualifies.
        QTest::newRow("flag of two regional indicators") << "🇯🇵" << true;
        QTest::newRow("three regional indicators") << "🇯🇵🇺" << false;
        QTest::newRow("copyright sign") << "©" << true;
        // This sequence starts with an ordinary digit, and the row expects it to be refused.
        QTest::newRow("keycap digit") << "1️⃣" << false;
        // Three emoji held together by joiners count as one, so neither code points nor UTF-16
        // units can be used to count emoji.
        QTest::newRow("family joined by ZWJ") << "👨‍👩‍👧" << true;
        QTest::newRow("skin tone") << "👍🏽" << true;
        QTest::newRow("heart with variation selector") << "❤️" << true;
        QTest::newRow("rainbow flag") << "🏳️‍🌈" << true;
        // U+3000 is the full-width space; it is ignored around the emoji just as the ASCII spaces
        // are in the first row.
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
    }
};

APP_TEST(TestAttachmentUtil);
APP_TEST(TestRoomListIconUrl);
APP_TEST(TestStickerContent);

#include "test_chat_text_utils.moc"
