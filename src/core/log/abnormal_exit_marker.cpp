/*
 * Keeps a small JSON file on disk while the program runs and deletes it at a clean exit, so a file
 * found at the next start shows that the last run was cut short. init() depends on the logger's
 * folder, so the logger has to be initialised first; it reports the old file and then lets write()
 * replace it. Later breadcrumbs rewrite the whole file through the same write(). Queued writes and
 * the awaited deletion share m_chain, and m_removed turns a write that comes after the deletion
 * into a no-op. I/O failures end up in the log and do not reach the caller.
 */
#include "core/log/abnormal_exit_marker.h"

#include "base/app_exception.h"
#include "base/clock.h"
#include "base/json_util.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace {
constexpr int quotedMarkerLimit = 200;

DebugLogger &logger() { return DebugLogger::instance(); }

// A key that is absent and one that holds null both read as "-", so a marker written without a
// version still gives a complete line.
QString fieldText(const nlohmann::ordered_json &o, const char *key)
{
    const nlohmann::ordered_json *v = json::member(o, key);
    if (!v || v->is_null()) {
        return QStringLiteral("-");
    }
    return json::textForm(*v);
}
} // namespace

AbnormalExitMarker &AbnormalExitMarker::instance()
{
    static AbnormalExitMarker marker;
    return marker;
}

AbnormalExitMarker::AbnormalExitMarker() = default;

QCoro::Task<> AbnormalExitMarker::init(std::optional<QString> version)
{
    try {
        const auto folder = logger().logDirectory();
        // Without a folder m_file stays unset, and that alone makes later breadcrumb writes and
        // deletions return early.
        if (!folder) {
            logger().log(QStringLiteral(
                "AbnormalExitMarker: ログ用ディレクトリが未初期化のため印を置かない（前回の異常終了は検出できない）"));
            co_return;
        }
        const QString path = *folder + QStringLiteral("/running.marker");
        m_file = path;
        // The old marker has to be read before write() below truncates it, or the last step of the
        // previous run would be lost.
        if (QFileInfo::exists(path)) {
            logger().log(
                QStringLiteral("⚠️ 前回の起動は正常に終了していません（native クラッシュ / "
                               "強制終了の可能性） ")
                + readPrevious(path));
        } else {
            logger().log(QStringLiteral("AbnormalExitMarker: 前回は正常に終了しています"));
        }
        // Stored before write(), which reads m_version; without a version the key is left out of
        // the file.
        m_version = std::move(version);
        co_await write();
    } catch (...) {
        logger().log(QStringLiteral("AbnormalExitMarker.init: 印の初期化に失敗（起動は継続）"),
                     std::current_exception());
    }
}

QString AbnormalExitMarker::readPrevious(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return QStringLiteral("（前回の印を読めませんでした: ") + f.errorString() + QStringLiteral("）");
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        return QStringLiteral("（前回の印を読めませんでした: ") + f.errorString() + QStringLiteral("）");
    }
    // Content that does not parse, such as a file cut off in mid-write, or that is not an object
    // falls through and is quoted raw.
    if (const auto o = json::parseOrdered(bytes); o && o->is_object()) {
        return QStringLiteral("previousStartedAt=") + fieldText(*o, "startedAt") + QStringLiteral(" version=")
               + fieldText(*o, "version") + QStringLiteral(" 直前の処理=") + fieldText(*o, "breadcrumb");
    }
    QString raw = QString::fromUtf8(bytes);
    // Text of 250 characters is quoted as its first 200 followed by "…".
    if (raw.size() > quotedMarkerLimit) {
        raw = raw.left(quotedMarkerLimit) + QStringLiteral("…");
    }
    return QStringLiteral("（前回の印: ") + raw + QStringLiteral("）");
}

QCoro::Task<> AbnormalExitMarker::setBreadcrumb(QString text)
{
    // Kept even when there is no file yet, so a breadcrumb set before init() goes into the first
    // marker that init() writes.
    m_breadcrumb = std::move(text);
    if (m_file && !m_removed) {
        co_await write();
    }
}

QCoro::Task<> AbnormalExitMarker::write()
{
    if (!m_file || m_removed) {
        co_return;
    }
    try {
        // The keys keep this order in the file: startedAt, version, breadcrumb.
        nlohmann::ordered_json content;
        content["startedAt"] = DebugLogger::formatTime(Clock::now()).toStdString();
        if (m_version) {
            content["version"] = m_version->toStdString();
        }
        content["breadcrumb"] = m_breadcrumb.toStdString();
        // Serialised before the step is queued, so each waiting write carries the breadcrumb of
        // its own call and the last one queued decides the final content.
        const QByteArray bytes = QByteArray::fromStdString(content.dump());
        const QString path = *m_file;
        // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary twice.
        auto step = [this, path, bytes]() -> QCoro::Task<> {
            // A clean exit recorded while this write waited must not bring the marker back.
            if (m_removed) {
                co_return;
            }
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw AppException(QStringLiteral("running.marker: ") + f.errorString());
            }
            // QFile buffers its output, so without flush() a failing disk write would not show up
            // in this check.
            if (f.write(bytes) != bytes.size() || !f.flush()) {
                throw AppException(QStringLiteral("running.marker: ") + f.errorString());
            }
        };
        co_await m_chain.run(std::move(step));
    } catch (...) {
        logger().log(QStringLiteral("AbnormalExitMarker: 印の書き込みに失敗"), std::current_exception());
    }
}

QCoro::Task<> AbnormalExitMarker::markCleanExit()
{
    if (!m_file) {
        co_return;
    }
    auto step = [this]() -> QCoro::Task<> {
        removeMarker();
        co_return;
    };
    co_await m_chain.run(std::move(step));
}

void AbnormalExitMarker::markCleanExitNow()
{
    if (!m_file) {
        return;
    }
    removeMarker();
}

// Both clean-exit paths end here, and a second call does nothing. The callers check m_file first,
// because it is dereferenced without a test.
void AbnormalExitMarker::removeMarker()
{
    if (m_removed) {
        return;
    }
    try {
        QFile f(*m_file);
        if (f.exists() && !f.remove()) {
            throw AppException(QStringLiteral("running.marker: ") + f.errorString());
        }
        // Set only once the file is gone (or was not there): after a failed removal the flag stays
        // false, and a later call tries again.
        m_removed = true;
        logger().log(QStringLiteral("AbnormalExitMarker: 正常終了として印を消した"));
    } catch (...) {
        logger().log(QStringLiteral("AbnormalExitMarker.markCleanExit: 印の削除に失敗"), std::current_exception());
    }
}

void AbnormalExitMarker::resetForTests()
{
    m_file.reset();
    m_breadcrumb = initialBreadcrumb;
    m_version.reset();
    m_removed = false;
}

std::shared_ptr<OneShotEvent> AbnormalExitMarker::holdChainForTests()
{
    auto release = std::make_shared<OneShotEvent>();
    auto step = [release]() -> QCoro::Task<> { co_await *release; };
    // Started without being awaited: the step ends only when the caller fires the event, and the
    // caller gets the event only after this method returns.
    fireAndForget(TASK_LABEL(AbnormalExitMarker::holdChainForTests), m_chain.run(std::move(step)));
    return release;
}
