#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What the crash-record reporting asks of the native SIP bridge. The SIP bridge client
// implements it; PlatformNativeCrashQueries answers as this platform does without a channel.
class NativeCrashQueries {
public:
    virtual ~NativeCrashQueries() = default;

    // The ongoing-call notification state: "enabled" and "channels" (channel name -> state text).
    virtual QCoro::Task<QVariantMap> notificationState() = 0;
    // The channel result of the ongoing-call notification ("unsupported" where there is none).
    virtual QCoro::Task<QString> ongoingChannelResult() = 0;
    // The exit records of earlier processes, each a map ("timestamp", "reason", "status", ...).
    virtual QCoro::Task<QVariantList> processExitReasons() = 0;
    // Asks the native side to record crashes of the managed runtime into the file. This desktop
    // has no managed runtime: every implementation logs the skip and answers false.
    virtual QCoro::Task<bool> installJavaCrashHandler(const QString &path) = 0;
    // Asks the native side to record native crashes into the file.
    virtual QCoro::Task<bool> installNativeCrashHandler(const QString &path) = 0;
};

// This platform's answers: no crash recording, no exit records, no notification channels.
class PlatformNativeCrashQueries : public NativeCrashQueries {
public:
    QCoro::Task<QVariantMap> notificationState() override;
    QCoro::Task<QString> ongoingChannelResult() override;
    QCoro::Task<QVariantList> processExitReasons() override;
    QCoro::Task<bool> installJavaCrashHandler(const QString &path) override;
    QCoro::Task<bool> installNativeCrashHandler(const QString &path) override;
};

// Reports at start the crash records the native side may have left in the log folder, asks it
// to record future crashes, and reports the exit records of earlier processes and the state of
// the incoming-call notification. Writes only to the debug log.
class NativeCrashLog {
public:
    // Makes a fresh native bridge client.
    using ClientFactory = std::function<std::unique_ptr<NativeCrashQueries>()>;

    static NativeCrashLog &instance();

    // Never throws. Without a factory the platform's own answers are used.
    QCoro::Task<> init(ClientFactory makeClient = {});

    // One log line for the text of a crash record file; none for an empty record.
    static std::optional<QString> describe(const QString &text);
    // One log line for one exit record.
    static QString describeExit(const QVariantMap &record);

private:
    NativeCrashLog() = default;
    static void reportAndClear(const QString &path);
    static QCoro::Task<> reportExitReasons(NativeCrashQueries &client, const QString &folder);
    static QCoro::Task<> reportNotificationState(NativeCrashQueries &client);
};
