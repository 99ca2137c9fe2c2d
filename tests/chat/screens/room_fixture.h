#pragma once

#include "test_env.h"
#include "test_session.h"

#include "base/clock.h"
#include "chat/screens/room/chat_room_logic.h"
#include "chat/services/chat_config.h"
#include "chat/widgets/message_list_model.h"
#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "fake_hub/fake_hub.h"
#include "fake_hub/fake_realtime.h"
#include "ui/image_loader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace RoomTest {

inline constexpr qint64 me = 1;
inline constexpr qint64 roomId = 7;

// One room at the fake hub, served like the hub serves it: pages of 50, page 1 the newest, each
// page oldest first; sends, uploads and edits change the room's messages. Its realtime endpoint
// broadcasts on the room's channel.
class FakeRoom {
public:
    FakeRoom()
    {
        if (!hub.start()) {
            qFatal("the fake hub did not start");
        }
        session.emplace(hub.baseUrl());
        session->signIn(QStringLiteral("tok-room"), me, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(AppVariantId::chat);
        realtime = std::make_unique<FakeRealtime>(hub);
        install();
    }
    ~FakeRoom()
    {
        realtime.reset();
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    QString messagesPath() const { return QStringLiteral("/api/chat/room/%1/messages").arg(roomId); }
    QString readPath() const { return QStringLiteral("/api/chat/room/%1/read").arg(roomId); }
    QString channel() const { return ChatConfig::roomChannel(roomId); }

    // A message as the hub writes it.
    QJsonObject messageJson(qint64 id, qint64 userId, const QString &content) const
    {
        return QJsonObject{{"id", id},
                           {"user_id", userId},
                           {"content", content},
                           {"sender", userId == me ? QStringLiteral("自分") : QStringLiteral("山田")},
                           {"sender_type", "user"},
                           {"created_at", QStringLiteral("2026-01-05T09:%1:00").arg(id % 60, 2, 10, QLatin1Char('0'))}};
    }
    // Stores a message at the hub (not broadcast); its id.
    qint64 post(const QString &content, qint64 userId = 2)
    {
        const qint64 id = nextId++;
        messages.append(messageJson(id, userId, content));
        return id;
    }
    void postMany(int count, qint64 userId = 2)
    {
        for (int i = 0; i < count; ++i) {
            post(QStringLiteral("m%1").arg(nextId), userId);
        }
    }
    // Stores and broadcasts "message.sent" with the message as "data".
    qint64 postLive(const QString &content, qint64 userId = 2)
    {
        const qint64 id = post(content, userId);
        realtime->broadcast(channel(), QStringLiteral("message.sent"), messages.last());
        return id;
    }
    // The member at that index of users.
    User member(int index) const
    {
        const QJsonObject o = users[index].toObject();
        User u;
        u.id = o.value("id").toInteger();
        u.name = o.value("name").toString();
        return u;
    }
    QJsonObject find(qint64 id) const
    {
        for (const auto &m : messages) {
            if (m.value("id").toInteger() == id) {
                return m;
            }
        }
        return {};
    }

    // The ids of a page as the hub would answer it now.
    QJsonArray page(int number) const
    {
        const int n = static_cast<int>(messages.size());
        const int end = n - 50 * (number - 1);
        const int start = std::max(0, end - 50);
        QJsonArray out;
        for (int i = start; i < end && i >= 0; ++i) {
            out.append(messages[i]);
        }
        return out;
    }

    int pageRequests(int number) const
    {
        return static_cast<int>(hub.requestsWhere([this, number](const RecordedRequest &r) {
                                       return r.path == messagesPath()
                                              && r.queryValue("page") == QString::number(number);
                                   })
                                    .size());
    }
    int readMarks() const { return hub.requestCount("POST", readPath()); }
    // The index of the n-th (from 1) request of page 1, -1 when there is none.
    int pageOneRequestIndex(int n) const
    {
        const auto list = hub.requestsWhere([this](const RecordedRequest &r) {
            return r.path == messagesPath() && r.queryValue("page") == QLatin1String("1");
        });
        return list.size() >= n ? list[n - 1].index : -1;
    }

    // The answer to a page request, as the hub gives it now.
    FakeAnswer pageAnswer(const RecordedRequest &r) const
    {
        QJsonObject answer{{"messages", QJsonObject{{"data", page(r.queryValue("page").toInt())}}}};
        if (quotaOver) {
            answer.insert("storage_quota", QJsonObject{{"over", true}});
        }
        return FakeAnswer::json(200, answer);
    }
    FakeHandler pages() const
    {
        return [this](const RecordedRequest &r) { return pageAnswer(r); };
    }

    void install()
    {
        hub.on("GET", messagesPath()).handle(pages());
        hub.on("POST", readPath()).reply(200, "{}");
        hub.on("GET", QStringLiteral("/api/chat/room/%1/users").arg(roomId)).handle([this](const RecordedRequest &) {
            return FakeAnswer::json(200, QJsonObject{{"users", users}});
        });
        hub.on("POST", "/api/chat/send").handle([this](const RecordedRequest &r) {
            const QJsonObject body = r.jsonObject();
            const qint64 id = post(body.value("message").toString(), me);
            QJsonObject stored = messages.last();
            if (body.contains("attachments")) {
                stored.insert("attachments", body.value("attachments"));
            }
            messages.last() = stored;
            return FakeAnswer::json(201, QJsonObject{{"data", find(id)}});
        });
        hub.onRegex("POST", QStringLiteral("/api/chat/%1/upload").arg(roomId)).handle([this](const RecordedRequest &) {
            ++uploads;
            return FakeAnswer::json(200, QJsonObject{{"file_url", QStringLiteral("/storage/u%1").arg(uploads)},
                                                     {"file_path", QStringLiteral("rooms/7/u%1").arg(uploads)}});
        });
        hub.onRegex("PUT", "/api/chat/messages/(\\d+)").handle([this](const RecordedRequest &r) {
            const qint64 id = r.captures.value(0).toLongLong();
            for (auto &m : messages) {
                if (m.value("id").toInteger() == id) {
                    m.insert("content", r.jsonObject().value("content"));
                    return FakeAnswer::json(200, QJsonObject{{"data", m}});
                }
            }
            return FakeAnswer(404, "{}");
        });
    }

    FakeHub hub;
    std::optional<TestSession> session;
    std::unique_ptr<FakeRealtime> realtime;
    QList<QJsonObject> messages;
    QJsonArray users{QJsonObject{{"id", 1}, {"name", "自分"}}, QJsonObject{{"id", 2}, {"name", "山田"}},
                     QJsonObject{{"id", 3}, {"name", "山田太郎"}}};
    qint64 nextId = 1;
    int uploads = 0;
    bool quotaOver = false;
};

// The screen as the logic and its parts see it, scripted: the list's scroll position, the top
// route, the pickers' answers; it records what they ask of it.
class FakeRoomView : public ChatRoomView {
public:
    bool attached = true;
    int offset = 1000;
    int distance = 0;
    bool top = true;
    int settles = 0;
    int animations = 0;
    int laterJumpChecks = 0;
    QList<int> jumps;
    QStringList messages;
    int closes = 0;
    QString text;
    int caretAt = 0;
    std::optional<QStringList> files;
    bool filesFail = false;
    int filePicks = 0;
    std::optional<ComposerOption> option;
    std::optional<QDate> date;
    std::optional<QTime> time;
    QDate lastFirstDate;
    QDate lastLastDate;
    QTime lastInitialTime;
    // The composer typed into.
    ComposerLogic *composer = nullptr;

    bool isListAttached() const override { return attached; }
    int listOffset() const override { return offset; }
    int listDistanceToEnd() const override { return distance; }
    void settleToBottom() override
    {
        ++settles;
        distance = 0;
    }
    void jumpToOffsetLater(int to) override { jumps << to; }
    void animateToBottom() override { ++animations; }
    void updateJumpToBottomLater() override { ++laterJumpChecks; }
    void composerTextSet(const QString &t, int caret) override
    {
        text = t;
        caretAt = caret;
    }
    void showMessage(const QString &t) override { messages << t; }
    bool isTopRoute() const override { return top; }
    void closeScreen() override { ++closes; }
    QCoro::Task<std::optional<QStringList>> pickFiles() override
    {
        ++filePicks;
        if (filesFail) {
            throw AppException(QStringLiteral("picker failed"));
        }
        auto answer = files;
        co_return answer;
    }
    QCoro::Task<std::optional<ComposerOption>> showComposerOptions(bool, bool, std::optional<QString>) override
    {
        auto answer = option;
        co_return answer;
    }
    QCoro::Task<std::optional<QDate>> pickDate(QDate, QDate first, QDate last) override
    {
        lastFirstDate = first;
        lastLastDate = last;
        auto answer = date;
        co_return answer;
    }
    QCoro::Task<std::optional<QTime>> pickTime(QTime initial) override
    {
        lastInitialTime = initial;
        auto answer = time;
        co_return answer;
    }

    // Types into the composer, the caret at the end.
    void type(const QString &t)
    {
        text = t;
        composer->setComposerValue(t, static_cast<int>(t.size()), static_cast<int>(t.size()));
    }
};

// The parts of one room wired as the room's logic wires them, without opening the room (no page
// 1, no realtime channel, no members until they are loaded): for the tests of one part.
struct RoomParts {
    FakeRoomView view;
    RoomTimeline timeline{roomId, view};
    RoomMembers members{roomId};
    ComposerLogic composer{roomId, timeline, members, view};

    RoomParts() { view.composer = &composer; }
};

inline ChatRoom room(bool hasPhone = false, bool secret = false)
{
    ChatRoom r;
    r.id = roomId;
    r.name = QStringLiteral("営業部");
    r.hasPhoneNumber = hasPhone;
    r.isSecret = secret;
    return r;
}

// The logic of an open room screen over a scripted view: page 1, the read mark, the realtime
// channel and the members start as the screen starts them.
struct OpenRoom {
    FakeRoomView view;
    std::unique_ptr<ChatRoomLogic> logic;

    explicit OpenRoom(ChatRoom r = room())
    {
        logic = std::make_unique<ChatRoomLogic>(std::move(r), &view);
        view.composer = logic->composer();
        logic->start();
    }
    // Page 1 and the members are there.
    bool ready() const { return !logic->timeline()->isLoading() && logic->members()->users().size() == 3; }
};

// The contents of the list as "id:content" words ("-" for no id, "~" while sending).
inline QString contents(const RoomTimeline &timeline)
{
    QStringList out;
    const MessageListModel *m = timeline.model();
    for (int i = 0; i < m->count(); ++i) {
        const Message &x = m->at(i);
        out << (x.id ? QString::number(*x.id) : QStringLiteral("-")) + QLatin1Char(':') + x.content
                   + (x.sendStatus == MessageSendStatus::sending ? QStringLiteral("~") : QString());
    }
    return out.join(QLatin1Char(' '));
}

// The ids of the list, "-" for none: "1 2 3".
inline QString ids(const RoomTimeline &timeline)
{
    QStringList out;
    const MessageListModel *m = timeline.model();
    for (int i = 0; i < m->count(); ++i) {
        out << (m->at(i).id ? QString::number(*m->at(i).id) : QStringLiteral("-"));
    }
    return out.join(QLatin1Char(' '));
}

// A message of the room as the client holds it (without an id for 0), the user's for me.
inline Message messageOf(qint64 id, qint64 userId, const QString &content)
{
    Message m;
    if (id != 0) {
        m.id = id;
    }
    m.userId = userId;
    m.content = content;
    m.sender = userId == me ? QStringLiteral("自分") : QStringLiteral("山田");
    return m;
}

// Files on disk for the picker: "資料1.pdf" and on, a few bytes each.
inline QStringList makeFiles(QTemporaryDir &dir, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("資料%1.pdf").arg(i + 1));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4 ");
        f.write(QByteArray::number(i));
        f.close();
        out << path;
    }
    return out;
}

inline QString idRange(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i) {
        out << QString::number(i);
    }
    return out.join(QLatin1Char(' '));
}

inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 8000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace RoomTest
