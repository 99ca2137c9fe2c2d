/*
 * Logs what is known about how the previous run ended, then arranges for crashes of this run to be
 * recorded. NativeCrashLog::init() needs the logger's folder: it reports and deletes the crash
 * record files, asks the bridge client to install handlers for those same paths, and last logs the
 * system's exit records and the notification state. The describe functions only build text, while
 * the report functions fetch the data and log it. An exception in any of these steps is caught in
 * init() and skips the steps after it. PlatformNativeCrashQueries stands in when no client factory
 * is given, with empty or unsupported answers.
 */
#include "core/log/native_crash_log.h"

#include "base/app_exception.h"
#include "base/json_util.h"
#include "core/log/debug_logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <vector>

namespace {

DebugLogger &logger() { return DebugLogger::instance(); }

const QString nativeCrashFile = QStringLiteral("native-crash.txt");
const QString javaCrashFile = QStringLiteral("java-crash.txt");
const QString lastExitFile = QStringLiteral("last-exit-reported.txt");

// key=value tokens of a crash record; later keys replace earlier ones.
std::map<QString, QString> recordFields(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::map<QString, QString> fields;
    for (const QString &token : text.split(blanks, Qt::SkipEmptyParts)) {
        const qsizetype eq = token.indexOf(QLatin1Char('='));
        // A token without "=" or with nothing before it is dropped. Only the first "=" splits, so
        // "a=b=c" gives the key "a" the value "b=c".
        if (eq > 0) {
            fields[token.left(eq)] = token.mid(eq + 1);
        }
    }
    return fields;
}

std::optional<QString> field(const std::map<QString, QString> &fields, const QString &key)
{
    const auto it = fields.find(key);
    if (it == fields.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The fallback is for an absent key only: a record with "addr=" yields an empty text, not the
// fallback.
QString fieldOr(const std::map<QString, QString> &fields, const QString &key, const QString &fallback)
{
    return field(fields, key).value_or(fallback);
}

QString timeText(const QDateTime &time) { return time.isValid() ? DebugLogger::formatTime(time) : QStringLiteral("-"); }

// "epoch" in seconds since the epoch; "-" when missing, not a number or 0.
QString epochSecondsText(const std::map<QString, QString> &fields)
{
    const auto raw = field(fields, QStringLiteral("epoch"));
    if (!raw) {
        return QStringLiteral("-");
    }
    bool ok = false;
    const qint64 seconds = raw->toLongLong(&ok);
    // toLongLong() reports text that is not a number through ok; 0 is treated as no time, so it is
    // not shown as a date in 1970.
    if (!ok || seconds == 0) {
        return QStringLiteral("-");
    }
    return timeText(QDateTime::fromSecsSinceEpoch(seconds));
}

// An absent field gives "-", a value that is not a number "?", and a number not listed here keeps
// its digits, as in "signal 5". The numbers follow Linux, where SIGBUS is 7; other systems may
// number it differently.
QString signalName(const std::map<QString, QString> &fields)
{
    const auto raw = field(fields, QStringLiteral("sig"));
    if (!raw) {
        return QStringLiteral("-");
    }
    bool ok = false;
    const qint64 sig = raw->toLongLong(&ok);
    if (!ok) {
        return QStringLiteral("?");
    }
    switch (sig) {
    case 4:
        return QStringLiteral("SIGILL");
    case 6:
        return QStringLiteral("SIGABRT");
    case 7:
        return QStringLiteral("SIGBUS");
    case 8:
        return QStringLiteral("SIGFPE");
    case 11:
        return QStringLiteral("SIGSEGV");
    default:
        return QStringLiteral("signal ") + QString::number(sig);
    }
}

// The record's leading letter has no "=", so recordFields() drops it. "C sig=11 addr=0x0 tid=42"
// is reported as SIGSEGV with that address and thread, and with "-" for the code and the time.
QString describeNative(const QString &record)
{
    const auto fields = recordFields(record);
    const QString dash = QStringLiteral("-");
    return QStringLiteral("⚠️ 前回の起動は native クラッシュで終わりました: ")
           + signalName(fields) + QStringLiteral(" addr=") + fieldOr(fields, QStringLiteral("addr"), dash)
           + QStringLiteral(" code=") + fieldOr(fields, QStringLiteral("code"), dash) + QStringLiteral(" tid=")
           + fieldOr(fields, QStringLiteral("tid"), dash) + QStringLiteral(" 発生時刻=") + epochSecondsText(fields);
}

QString describeJava(const QString &record)
{
    // The message may hold blanks and "=", so only the part before it is split into fields.
    const QString marker = QStringLiteral(" msg=");
    // The first " msg=" ends the fields: "J exc=Foo thread=main msg=a = b" splits into the head "J
    // exc=Foo thread=main" and the message "a = b". A field placed after it would count as part of
    // the message, so the time is found only when "epoch" comes earlier.
    const qsizetype at = record.indexOf(marker);
    const QString head = at >= 0 ? record.left(at) : record;
    const QString message = at >= 0 ? record.mid(at + marker.size()) : QString();
    const auto fields = recordFields(head);
    return QStringLiteral("⚠️ 前回の起動は Java / Kotlin の未捕捉例外で終わりました: ")
           + fieldOr(fields, QStringLiteral("exc"), QStringLiteral("?")) + QStringLiteral(" メッセージ=")
           + (message.isEmpty() ? QStringLiteral("-") : message) + QStringLiteral(" スレッド=")
           + fieldOr(fields, QStringLiteral("thread"), QStringLiteral("-")) + QStringLiteral(" 発生時刻=")
           + epochSecondsText(fields);
}

// Accepts integer types only. A double, a bool or a string gives no value even where QVariant
// could convert it, so callers can tell a real code or time from other data.
std::optional<qint64> integerOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

bool isMap(const QVariant &v) { return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash; }

// The text form of a bridge value; "-" when it is missing or null.
QString valueText(const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        return QStringLiteral("-");
    }
    return json::textForm(QJsonValue::fromVariant(v));
}

// The position in the list is the reason code, in the numbering of Android's ApplicationExitInfo,
// so the entries must keep their order without gaps: 3 is low memory and 6 is ANR. A code outside
// 0 to 16 sets known to false and returns an empty text. Both results refer to static objects, so
// the reference outlives the call.
const QString &exitReasonText(qint64 code, bool &known)
{
    static const QStringList texts = {
        QStringLiteral("不明"),
        QStringLiteral("アプリ自身が終了した（System.exit 等）"),
        QStringLiteral("シグナルで終了した"),
        QStringLiteral("⚠️ メモリ不足で OS が終了させた"),
        QStringLiteral("⚠️ Java / Kotlin のクラッシュ"),
        QStringLiteral("⚠️ native のクラッシュ"),
        QStringLiteral("⚠️ ANR（応答なし）で OS が終了させた"),
        QStringLiteral("初期化に失敗した"),
        QStringLiteral("権限変更で終了した"),
        QStringLiteral("⚠️ リソースの使いすぎで OS が終了させた"),
        QStringLiteral("利用者が終了させた"),
        QStringLiteral("利用者がアプリを停止した"),
        QStringLiteral("依存プロセスが終了した"),
        QStringLiteral("その他"),
        QStringLiteral("フリーザによる終了"),
        QStringLiteral("パッケージの状態変更"),
        QStringLiteral("アプリの更新"),
    };
    static const QString none;
    known = code >= 0 && code < texts.size();
    return known ? texts.at(static_cast<qsizetype>(code)) : none;
}

// Gives 0 when the file is absent, unreadable or not a number; every exit record with a positive
// timestamp then counts as new.
qint64 readLastReported(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool ok = false;
    const qint64 value = QString::fromUtf8(f.readAll()).trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QCoro::Task<QVariantMap> PlatformNativeCrashQueries::notificationState() { co_return QVariantMap(); }

// Together with the empty map from notificationState(), this exact word makes
// reportNotificationState() return without logging.
QCoro::Task<QString> PlatformNativeCrashQueries::ongoingChannelResult() { co_return QStringLiteral("unsupported"); }

// An empty list makes reportExitReasons() return before it looks at its mark file.
QCoro::Task<QVariantList> PlatformNativeCrashQueries::processExitReasons() { co_return QVariantList(); }

// Returning false is an ordinary answer and not an error: init() logs that recording could not be
// switched on and carries on.
QCoro::Task<bool> PlatformNativeCrashQueries::installJavaCrashHandler(const QString &)
{
    logger().log(QStringLiteral("installJavaCrashHandler: skip（Android 以外は対象外）"));
    co_return false;
}

QCoro::Task<bool> PlatformNativeCrashQueries::installNativeCrashHandler(const QString &)
{
    logger().log(QStringLiteral("installNativeCrashHandler: skip（このプラットフォームは未対応）"));
    co_return false;
}

NativeCrashLog &NativeCrashLog::instance()
{
    static NativeCrashLog log;
    return log;
}

QCoro::Task<> NativeCrashLog::init(ClientFactory makeClient)
{
    const auto folder = logger().logDirectory();
    if (!folder) {
        logger().log(QStringLiteral(
            "NativeCrashLog: ログ用ディレクトリが未初期化のため無効（native クラッシュを記録できない）"));
        co_return;
    }
    try {
        const QString nativePath = *folder + QLatin1Char('/') + nativeCrashFile;
        const QString javaPath = *folder + QLatin1Char('/') + javaCrashFile;
        // Done before the handlers are given the same paths, so whatever is found there comes from
        // an earlier run.
        reportAndClear(nativePath);
        reportAndClear(javaPath);

        std::unique_ptr<NativeCrashQueries> client =
            makeClient ? makeClient() : std::make_unique<PlatformNativeCrashQueries>();
        // A factory may return null; the throw ends in the catch below, before the client is used.
        if (!client) {
            throw AppException(QStringLiteral("native bridge client unavailable"));
        }
        // Awaited apart from the tests: GCC 12 leaks the task awaited inside an if condition.
        const bool nativeInstalled = co_await client->installNativeCrashHandler(nativePath);
        if (nativeInstalled) {
            logger().log(QStringLiteral("NativeCrashLog: native クラッシュの記録を有効にした path=") + nativePath);
        } else {
            logger().log(QStringLiteral("NativeCrashLog: native クラッシュの記録を有効にできなかった"
                                        "（このプラットフォームは未対応か、ファイルを開けない）"));
        }
        const bool javaInstalled = co_await client->installJavaCrashHandler(javaPath);
        if (javaInstalled) {
            logger().log(QStringLiteral("NativeCrashLog: Java 例外の記録を有効にした path=") + javaPath);
        } else {
            logger().log(QStringLiteral("NativeCrashLog: Java 例外の記録を有効にできなかった"
                                        "（このプラットフォームは未対応か、ファイルを開けない）"));
        }
        // The client and the folder live in this coroutine's frame, and both calls are awaited, so
        // the references passed stay valid until they finish.
        co_await reportExitReasons(*client, *folder);
        co_await reportNotificationState(*client);
    } catch (...) {
        logger().log(QStringLiteral("NativeCrashLog.init: 初期化に失敗（起動は継続）"), std::current_exception());
    }
}

// The first letter of the trimmed record chooses the wording. A blank record gives no line at all,
// and an unknown letter is quoted whole, so its content still reaches the log.
std::optional<QString> NativeCrashLog::describe(const QString &text)
{
    const QString record = text.trimmed();
    if (record.isEmpty()) {
        return std::nullopt;
    }
    // front() needs a non-empty string, which the return above ensures.
    switch (record.front().unicode()) {
    case 'R':
        return QStringLiteral("native シグナルを受けたがプロセスは継続（クラッシュではない）: ") + record;
    case 'J':
        return describeJava(record);
    case 'C':
        return describeNative(record);
    default:
        return QStringLiteral("解釈できない native クラッシュ記録: ") + record;
    }
}

QString NativeCrashLog::describeExit(const QVariantMap &record)
{
    QString reason;
    const QVariant rawReason = record.value(QStringLiteral("reason"));
    // An integer outside the table is shown by number, as in "reason 42". Any other type is shown
    // in its text form, and an absent reason becomes "reason -".
    if (const auto code = integerOf(rawReason)) {
        bool known = false;
        const QString &text = exitReasonText(*code, known);
        reason = known ? text : QStringLiteral("reason ") + QString::number(*code);
    } else {
        reason = QStringLiteral("reason ") + valueText(rawReason);
    }

    QString time = QStringLiteral("-");
    // This time is in milliseconds, unlike the "epoch" of a crash record, which is in seconds.
    // Zero, negative and non-integer values leave the "-".
    if (const auto ms = integerOf(record.value(QStringLiteral("timestamp"))); ms && *ms > 0) {
        time = timeText(QDateTime::fromMSecsSinceEpoch(*ms));
    }

    const QVariant rawDescription = record.value(QStringLiteral("description"));
    QString description = (!rawDescription.isValid() || rawDescription.isNull())
                              ? QString()
                              : json::textForm(QJsonValue::fromVariant(rawDescription)).trimmed();
    // Tested after trimming, so a description of blanks alone also becomes "-".
    if (description.isEmpty()) {
        description = QStringLiteral("-");
    }

    return QStringLiteral("前回プロセスの終了理由（OS の記録）: ") + reason + QStringLiteral(" 時刻=") + time
           + QStringLiteral(" status=") + valueText(record.value(QStringLiteral("status"))) + QStringLiteral(" 説明=")
           + description + QStringLiteral(" pss=") + valueText(record.value(QStringLiteral("pss")))
           + QStringLiteral(" rss=") + valueText(record.value(QStringLiteral("rss")));
}

// An absent file means there is nothing to report. A file that cannot be opened or deleted throws,
// which ends init() before any handler is installed.
void NativeCrashLog::reportAndClear(const QString &path)
{
    QFile f(path);
    if (!f.exists()) {
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        throw AppException(QFileInfo(path).fileName() + QStringLiteral(": ") + f.errorString());
    }
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    // Logged before the file is removed: a run that dies in between reports the crash again
    // instead of losing it. A blank file logs nothing but is still deleted.
    if (const auto line = describe(text)) {
        logger().log(*line);
    }
    // A record left in place would be reported again at the next start, as if it were a new crash.
    if (!f.remove()) {
        throw AppException(QFileInfo(path).fileName() + QStringLiteral(": ") + f.errorString());
    }
}

QCoro::Task<> NativeCrashLog::reportExitReasons(NativeCrashQueries &client, const QString &folder)
{
    const QVariantList records = co_await client.processExitReasons();
    if (records.isEmpty()) {
        co_return;
    }
    const QString markPath = folder + QLatin1Char('/') + lastExitFile;
    const qint64 lastReported = readLastReported(markPath);

    std::vector<QVariantMap> selected;
    qint64 newest = lastReported;
    for (const QVariant &entry : records) {
        if (!isMap(entry)) {
            continue;
        }
        const QVariantMap record = entry.toMap();
        const auto timestamp = integerOf(record.value(QStringLiteral("timestamp")));
        // Compared with the stored mark and not with newest, so the choice does not depend on the
        // order of the list. With a mark of 100 and records at 300, 200 and 100, the first two are
        // selected and newest becomes 300.
        if (timestamp && *timestamp > lastReported) {
            selected.push_back(record);
            newest = std::max(newest, *timestamp);
        }
    }
    // With nothing new the mark file is left untouched.
    if (selected.empty()) {
        co_return;
    }
    // Walked backwards, so a list that arrives newest first is logged oldest first.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        logger().log(describeExit(*it));
        const QVariant trace = it->value(QStringLiteral("trace"));
        // Trimming serves only to test for a blank trace; the trace itself is logged with its line
        // breaks and indentation intact.
        if (trace.typeId() == QMetaType::QString && !trace.toString().trimmed().isEmpty()) {
            logger().log(QStringLiteral("前回プロセスのトレース（OS の記録）:\n") + trace.toString());
        }
    }
    // Losing this only means the same records are reported once more at the next start.
    QFile mark(markPath);
    // Written after the loop, so a run cut short while logging reports these records again instead
    // of skipping them.
    if (mark.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        mark.write(QByteArray::number(newest));
    }
}

QCoro::Task<> NativeCrashLog::reportNotificationState(NativeCrashQueries &client)
{
    const QString channelResult = co_await client.ongoingChannelResult();
    const QVariantMap state = co_await client.notificationState();
    // Both answers must be empty-handed to stay silent: a state with entries, or any other channel
    // result, is still logged.
    if (state.isEmpty() && channelResult == QLatin1String("unsupported")) {
        co_return;
    }
    const QVariant channels = state.value(QStringLiteral("channels"));
    logger().log(QStringLiteral("着信の通知状態: 通話中チャンネル=") + channelResult + QStringLiteral(" 通知有効=")
                 + valueText(state.value(QStringLiteral("enabled"))) + QStringLiteral(" チャンネル=")
                 + valueText(channels));
    // Only a map can be searched channel by channel; any other value has already been shown in the
    // line above.
    if (!isMap(channels)) {
        co_return;
    }
    QStringList troubled;
    const QVariantMap byName = channels.toMap();
    // QVariantMap iterates in key order, so the troubled channels are listed sorted by name.
    for (auto it = byName.begin(); it != byName.end(); ++it) {
        const QString stateText = valueText(it.value());
        // The warning sign inside a channel's text is the only thing that marks it as troubled, so
        // the code that builds these texts must keep the sign for this summary to appear.
        if (stateText.contains(QStringLiteral("⚠️"))) {
            troubled << it.key() + QLatin1Char('=') + stateText;
        }
    }
    if (!troubled.isEmpty()) {
        logger().log(QStringLiteral("⚠️ 着信の通知に問題がある: ") + troubled.join(QStringLiteral(" / "))
                     + QStringLiteral("（着信が鳴らない・応答時に異常終了する原因になる）"));
    }
}
