/*
 * Turns an error into one sentence for the user and tells whether it means being offline. Both
 * userFacingError forms log the raw text first, since the sentence may hide it, and then
 * sentenceFor tries its rules in order: the hub's own message, the offline sentence, the error's
 * own text if it reads as plain language, and last the fallback. The exception_ptr forms rethrow
 * the error to find its type and then share the rules of the typed forms.
 */
#include "core/errors/user_facing_error.h"

#include "base/app_exception.h"
#include "core/errors/api_exception.h"
#include "core/log/debug_logger.h"
#include "platform/http_client.h"

#include <QStringList>

namespace UserFacingErrorText {
QString offline() { return QStringLiteral("通信できませんでした。電波状況をご確認ください。"); }

QString generalFallback() { return QStringLiteral("処理に失敗しました。時間をおいて再度お試しください。"); }

bool looksTechnical(const QString &text)
{
    // The text is lowered before the search, so a marker must be written in lower case to be
    // found.
    static const QStringList markers = {
        QStringLiteral("package:"),  QStringLiteral("uri="),     QStringLiteral("http://"), QStringLiteral("https://"),
        QStringLiteral("exception"), QStringLiteral("os error"), QStringLiteral("errno"),   QStringLiteral("#0 "),
    };
    const QString lower = text.toLower();
    for (const QString &marker : markers) {
        if (lower.contains(marker)) {
            return true;
        }
    }
    return false;
}

namespace {
// "errno = <number>" with that number whole: "errno = 8" is not found in "errno = 87".
bool containsErrno(const QString &lower, const QString &number)
{
    const QString needle = QStringLiteral("errno = ") + number;
    // The search goes on after a match that is part of a longer number. In "errno = 87, errno = 8"
    // the match at 0 is followed by "7" and skipped, and the one at 12 ends the text and counts.
    for (qsizetype at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) {
        const qsizetype after = at + needle.size();
        if (after >= lower.size() || !lower.at(after).isDigit()) {
            return true;
        }
    }
    return false;
}
} // namespace

bool textMeansOffline(const QString &text)
{
    // These too are compared with lowered text and must be in lower case.
    static const QStringList needles = {
        QStringLiteral("failed host lookup"),
        QStringLiteral("socketexception"),
        QStringLiteral("socketfailed"),
        QStringLiteral("connection refused"),
        QStringLiteral("connection closed"),
        QStringLiteral("connection reset"),
        QStringLiteral("network is unreachable"),
        QStringLiteral("no route to host"),
        QStringLiteral("software caused connection abort"),
        QStringLiteral("handshakeexception"),
        QStringLiteral("timeoutexception"),
        QStringLiteral("operation timed out"),
    };
    const QString lower = text.toLower();
    for (const QString &needle : needles) {
        if (lower.contains(needle)) {
            return true;
        }
    }
    // Checked apart from the list because a plain search for "errno = 8" would also match longer
    // numbers.
    for (const char *number : {"8", "50", "51"}) {
        if (containsErrno(lower, QString::fromLatin1(number))) {
            return true;
        }
    }
    return false;
}
} // namespace UserFacingErrorText

namespace {
const QString exceptionPrefix = QStringLiteral("Exception: ");

QString fallbackOr(const std::optional<QString> &fallback)
{
    // A fallback that is given but empty is returned as it is; only a missing one brings the
    // general sentence.
    return fallback ? *fallback : UserFacingErrorText::generalFallback();
}

void logRaw(const QString &text, const std::optional<QString> &context)
{
    if (context) {
        DebugLogger::instance().log(QStringLiteral("userFacingError[") + *context + QStringLiteral("]: ") + text);
    } else {
        DebugLogger::instance().log(QStringLiteral("userFacingError: ") + text);
    }
}

// Rules after the log line; typed is null for errors that are not standard exceptions.
QString sentenceFor(const std::exception *typed, const QString &text, const std::optional<QString> &fallback)
{
    // Comes before the offline check, so a hub message that happens to contain words such as
    // "connection refused" is still shown as written. For a null typed the cast gives null and
    // this rule is passed over.
    if (const auto *api = dynamic_cast<const ApiException *>(typed)) {
        const QString message = api->message().trimmed();
        // An empty hub message says nothing; the fallback is better than any offline guess.
        return message.isEmpty() ? fallbackOr(fallback) : message;
    }
    // A typed error can be recognised by its class as well as its text; without a type only the
    // text is left to judge.
    const bool offline = typed ? isOfflineError(*typed) : UserFacingErrorText::textMeansOffline(text);
    if (offline) {
        return UserFacingErrorText::offline();
    }
    QString own = text;
    // The prefix has to go before looksTechnical, whose marker "exception" would otherwise reject
    // each text that carries it. Only one is removed: "Exception: Exception: x" still holds the
    // marker and ends in the fallback.
    if (own.startsWith(exceptionPrefix)) {
        own = own.mid(exceptionPrefix.size());
    }
    own = own.trimmed();
    if (!own.isEmpty() && !UserFacingErrorText::looksTechnical(own)) {
        return own;
    }
    return fallbackOr(fallback);
}
} // namespace

QString userFacingError(const std::exception &error, const std::optional<QString> &context,
                        const std::optional<QString> &fallback)
{
    const QString text = errorText(error);
    logRaw(text, context);
    return sentenceFor(&error, text, fallback);
}

QString userFacingError(const std::exception_ptr &error, const std::optional<QString> &context,
                        const std::optional<QString> &fallback)
{
    const QString text = errorText(error);
    logRaw(text, context);
    // Rethrowing a null pointer is undefined, so this must stay ahead of the try block.
    if (!error) {
        return fallbackOr(fallback);
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return sentenceFor(&e, text, fallback);
    } catch (const QString &) {
        // A thrown QString has no exception type, so null is passed and the text alone decides.
        return sentenceFor(nullptr, text, fallback);
    } catch (...) {
        // An object of unknown kind has no text of its own that could be shown.
        return fallbackOr(fallback);
    }
}

bool isOfflineError(const std::exception &error)
{
    // A NetworkError that does not report itself offline is not ruled out yet; its text is still
    // searched below.
    if (const auto *network = dynamic_cast<const NetworkError *>(&error); network && network->isOffline()) {
        return true;
    }
    return UserFacingErrorText::textMeansOffline(errorText(error));
}

bool isOfflineError(const std::exception_ptr &error)
{
    // No error is not an offline error, and a null pointer must not reach the rethrow.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isOfflineError(e);
    } catch (...) {
        // Whatever was thrown that is not a standard exception, a QString included, is judged by
        // its text.
        return UserFacingErrorText::textMeansOffline(errorText(error));
    }
}
