/*
 * Runs calls of the chat client against a fake hub and boils each result or error down to one
 * short text, so a table row can compare it with a plain string. call() wraps an operation,
 * outcome() runs it and waits, runAndDescribe() picks the describe() overload for the result, and
 * describeError() words whatever was thrown. Fixture holds the hub and the session those calls
 * need: start() comes first, reset() before a case, finish() at the end.
 */
#pragma once

#include "test_env.h"
#include "test_session.h"

#include "chat/services/chat_api_service.h"
#include "core/brand/app_variant.h"
#include "fake_hub/fake_hub.h"
#include "hub/hub_request.h"

#include <QMetaType>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

// One call of the chat client whose result is turned into a short text for a table row.
struct ApiCall {
    // Makes a new task at each call, so nothing is sent while the rows are being built. Left
    // empty, it throws when called, which outcome() reports as "other: ...".
    std::function<QCoro::Task<QString>()> run;
};
// Lets a test table hold an ApiCall in a column. The macro has to stand outside any namespace and
// after the complete type.
Q_DECLARE_METATYPE(ApiCall)

namespace ChatApiTest {

// JSON text written with single quotes (moc mis-reads raw string literals).
inline QByteArray q(const char *text) { return QByteArray(text).replace('\'', '"'); }

inline const char *token() { return "tok-123"; }

// ---- results as text ----------------------------------------------------------------------

inline QString describe(const QString &v) { return v; }
inline QString describe(qint64 v) { return QString::number(v); }
inline QString describe(const QByteArray &v) { return QStringLiteral("bytes:") + QString::fromUtf8(v); }
// A missing value and the text "none" read the same here, while a present but empty string gives
// an empty text.
inline QString describe(const std::optional<QString> &v) { return v ? *v : QStringLiteral("none"); }
inline QString describe(const ChatJson::Json &v) { return QString::fromUtf8(json::dump(v)); }
inline QString describe(const ChatRoom &r) { return QString::number(r.id) + QLatin1Char(':') + r.name; }
inline QString describe(const DmRoom &r) { return QString::number(r.id) + QLatin1Char(':') + r.name; }
inline QString describe(const Message &m)
{
    // Tests whether an id is present, not its value: id 0 gives "0:text", no id gives "-:text".
    return (m.id ? QString::number(*m.id) : QStringLiteral("-")) + QLatin1Char(':') + m.content;
}
inline QString describe(const std::optional<Message> &m) { return m ? describe(*m) : QStringLiteral("none"); }
inline QString describe(const MessageReaction &r) { return r.emoji + QStringLiteral("×") + QString::number(r.count); }
inline QString describe(const User &u) { return QString::number(u.id) + QLatin1Char(':') + u.name; }
inline QString describe(const OrganizationMember &m) { return QString::number(m.id) + QLatin1Char(':') + m.name; }
inline QString describe(const RoomDevice &d)
{
    return QString::number(d.id) + QLatin1Char(':') + d.displayName()
           + (d.ring ? QStringLiteral(":ring") : QStringLiteral(":silent"));
}
inline QString describe(const RoomFile &f)
{
    return f.path + QLatin1Char(':') + f.category.value_or(QStringLiteral("-"));
}
inline QString describe(const ChatWebhook &w)
{
    return QString::number(w.id) + QLatin1Char(':') + w.name.value_or(QStringLiteral("-"));
}
inline QString describe(const ConferenceParticipant &p) { return p.name; }
inline QString describe(const CallTarget &t)
{
    return t.conferenceNumber + QLatin1Char(' ') + t.sipUri.value_or(QStringLiteral("-")) + QLatin1Char(' ')
           + QString::number(t.callLimitSeconds);
}
inline QString describe(const RoomTelephonyInfo &t)
{
    return t.incomingMode + QLatin1Char(' ') + QString::number(t.ringTimeout) + QLatin1Char(' ') + t.noAnswerAction;
}
inline QString describe(const RoomPhoneNumberInfo &i)
{
    return i.phoneNumber.value_or(QStringLiteral("-")) + QLatin1Char(' ')
           + (i.isPending() ? QStringLiteral("pending") : QStringLiteral("-"));
}
inline QString describe(const RoomAiAgentConfig &c)
{
    QStringList keys;
    // Only the keys go into the text, so a difference in a template's content does not show in a
    // comparison.
    for (const auto &[k, v] : c.presetTemplates) {
        keys << k;
    }
    return c.settings.language + QStringLiteral(" presets=") + keys.join(QLatin1Char(','));
}
inline QString describe(const RoomAiAgentSaveResult &r)
{
    return (r.synced ? QStringLiteral("synced") : QStringLiteral("not synced")) + QStringLiteral(" message=")
           + r.message + QStringLiteral(" language=") + r.settings.language;
}
inline QString describe(const MessagesPage &p)
{
    QStringList ids;
    for (const auto &m : p.messages) {
        ids << describe(m);
    }
    // The quota has three states: absent, present, and present with over set. A page without
    // messages or quota gives " | quota=none".
    return ids.join(QStringLiteral(", ")) + QStringLiteral(" | quota=")
           + (p.storageQuota ? (p.storageQuota->over ? QStringLiteral("over") : QStringLiteral("ok"))
                             : QStringLiteral("none"));
}
inline QString describe(const RoomUsers &u)
{
    QStringList users;
    for (const auto &x : u.users) {
        users << describe(x);
    }
    return QStringLiteral("owner=") + (u.ownerUserId ? QString::number(*u.ownerUserId) : QStringLiteral("none"))
           + QStringLiteral(" users=") + users.join(QLatin1Char(','));
}
// An empty list gives an empty text, and a list of one reads like its element alone. Overloads for
// element types belong above this template, since ordinary lookup from its body does not see later
// ones.
template <typename T>
QString describe(const QList<T> &list)
{
    QStringList parts;
    for (const auto &e : list) {
        parts << describe(e);
    }
    return parts.join(QStringLiteral(", "));
}

// "ApiException 404: message", "NetworkError", "FormatError", "AppException: message".
inline QString describeError(const std::exception_ptr &error)
{
    // Clauses are tried from top to bottom, so the specific errors must stay above AppException
    // and std::exception. Something thrown that is not a std::exception passes through to the
    // caller.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return QStringLiteral("ApiException %1: %2").arg(e.statusCode()).arg(e.message());
    } catch (const NetworkError &) {
        return QStringLiteral("NetworkError");
    } catch (const ChatJson::FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const AppException &e) {
        return QStringLiteral("AppException: ") + e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

// Left undefined on purpose: a callable that returns anything but a QCoro::Task does not compile.
template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// Takes fn by value so that the coroutine frame owns it: its captures stay alive while the
// operation is suspended.
template <typename Fn>
QCoro::Task<QString> runAndDescribe(Fn fn)
{
    using Result = typename TaskValue<decltype(fn())>::type;
    // A void result cannot be passed to describe(), so the branch not taken must be discarded at
    // compile time; an ordinary if would not build.
    if constexpr (std::is_void_v<Result>) {
        co_await fn();
        co_return QStringLiteral("ok");
    } else {
        co_return describe(co_await fn());
    }
}

// fn returns the operation's task, e.g. [] { return ChatApiService::fetchRooms(); }.
template <typename Fn>
ApiCall call(Fn fn)
{
    return ApiCall{[fn] { return runAndDescribe(fn); }};
}

// The call's result as text, or its error as text.
inline QString outcome(const ApiCall &c)
{
    // c.run() stands inside the try as well, so an error thrown before there is a task becomes
    // text too.
    try {
        return TestEnv::await(c.run(), 15000);
    } catch (...) {
        return describeError(std::current_exception());
    }
}

inline QString generic() { return QStringLiteral("エラーが発生しました。ご不便をおかけし申し訳ございません。"); }

// Every case starts with a clean hub, the token held, the chat variant.
class Fixture {
public:
    bool start() { return hub.start(); }
    void reset()
    {
        TestEnv::reset();
        hub.clearRoutes();
        hub.clearRequests();
        // emplace() destroys the previous case's session before it builds the next, so the two
        // never overlap.
        session.emplace(hub.baseUrl());
        session->signIn(QString::fromLatin1(token()), 1, QStringLiteral("自分"));
        AppVariant::setCurrentForTests(AppVariantId::chat);
    }
    void finish()
    {
        // The session goes while the chat variant is still set; only then is the override taken
        // back.
        session.reset();
        AppVariant::setCurrentForTests(std::nullopt);
    }

    FakeHub hub;
    // Declared after hub and therefore destroyed before it, even when finish() was not called.
    std::optional<TestSession> session;
};

} // namespace ChatApiTest
