#pragma once

#include "room_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace RoomTest {

// A PNG picture of the given size (a gradient with a circle, so a crop is visible).
inline QByteArray pngPicture(int w, int h, QColor a = QColor(0x4F, 0x8A, 0xD8), QColor b = QColor(0xF2, 0xC1, 0x4E))
{
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 255, 255, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(w / 2.0, h / 2.0), h / 3.0, h / 3.0);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A room with every kind of row: system rows (one a parked call), text with a mention and a
// phone number, a reply, a reply to a deleted message, an image and a PDF, a picture that fails,
// reactions, a bot, a long folded text and a sticker.
inline void fillRichRoom(FakeRoom &r)
{
    auto add = [&r](QJsonObject m) {
        m.insert("id", r.nextId++);
        if (!m.contains("sender_type")) {
            m.insert("sender_type", "user");
        }
        m.insert("created_at", QStringLiteral("2026-01-05T08:%1:00").arg(r.nextId, 2, 10, QLatin1Char('0')));
        r.messages.append(m);
    };
    add({{"user_id", 0},
         {"sender", "システム"},
         {"sender_type", "system"},
         {"content", "山田 さんがルームに参加しました"}});
    add({{"user_id", 2},
         {"sender", "山田"},
         {"content", "おはようございます。@自分 さん、今日の打ち合わせは 03-1234-5678 に変更になりました。"}});
    add({{"user_id", 1},
         {"sender", "自分"},
         {"content", "了解です！資料を準備しておきます。"},
         {"reply_to", QJsonObject{{"sender", "山田"},
                                  {"content_preview", "おはようございます。@自分 さん、今日の打ち合わせは…"}}}});
    add({{"user_id", 3},
         {"sender", "山田太郎"},
         {"content", "見積書と現場の写真です。"},
         {"attachments", QJsonArray{QJsonObject{{"url", "/storage/photo.png"},
                                                {"path", "rooms/7/photo.png"},
                                                {"name", "現場写真.png"},
                                                {"type", "image"}},
                                    QJsonObject{{"url", "/storage/est.pdf"},
                                                {"path", "rooms/7/見積書.pdf"},
                                                {"name", "見積書（第2版）.pdf"},
                                                {"type", "pdf"}}}},
         {"reactions", QJsonArray{QJsonObject{{"emoji", "👍"}, {"count", 3}, {"reacted_by_me", true}},
                                  QJsonObject{{"emoji", "🙏"}, {"count", 1}},
                                  QJsonObject{{"emoji", "🙇‍♂️"}, {"count", 2}}}}});
    add({{"user_id", 2},
         {"sender", "山田"},
         {"content", ""},
         {"attachments", QJsonArray{QJsonObject{{"url", "/storage/broken.png"},
                                                {"path", "rooms/7/broken.png"},
                                                {"name", "broken.png"},
                                                {"type", "image"}}}}});
    add({{"user_id", 90},
         {"sender", "監視ボット"},
         {"sender_type", "webhook"},
         {"content", "サーバーの負荷が高くなっています（CPU 92%）。"}});
    add({{"user_id", 0},
         {"sender", "システム"},
         {"sender_type", "system"},
         {"content", "外線通話をパーク中です（スロット12）"}});
    add({{"user_id", 3},
         {"sender", "山田太郎"},
         {"content",
          "本日の作業予定です。\n1. 朝礼\n2. 現場確認\n3. 見積もりの見直し\n4. 昼休憩\n5. 顧客訪問\n6. 報告書作成\n7. "
          "翌日の準備\n8. 終礼"}});
    add({{"user_id", 1},
         {"sender", "自分"},
         {"content", "削除されたメッセージへの返信です"},
         {"reply_to", QJsonObject{{"deleted", true}, {"sender", "山田"}}}});
    add({{"user_id", 1}, {"sender", "自分"}, {"content", " 👍 "}});
}

// Pictures at the fake hub: the image proxy serves the photo and refuses the broken one, the
// profile pictures come from /api/profile/avatar/<id>.
inline void servePictures(FakeRoom &r)
{
    const QByteArray photo = pngPicture(640, 480);
    r.hub.onPrefix("GET", "/api/image/").handle([photo](const RecordedRequest &req) {
        if (req.path.contains(QStringLiteral("photo.png"))) {
            return FakeAnswer(200, photo, {{"Content-Type", "image/png"}});
        }
        return FakeAnswer(404, "{}");
    });
    const QByteArray avatar = pngPicture(128, 128, QColor(0x9C, 0x27, 0xB0), QColor(0x21, 0x96, 0xF3));
    r.hub.onPrefix("GET", "/api/profile/avatar/").reply(200, avatar, {{"Content-Type", "image/png"}});
}

} // namespace RoomTest
