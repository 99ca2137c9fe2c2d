#pragma once

#include <QString>

#include <exception>
#include <optional>

// Turns a caught error into one Japanese sentence for the user, after writing the raw error to
// the debug log ("userFacingError: " or "userFacingError[<context>]: " and the error's text):
// the hub's message of a chat ApiException; a fixed sentence when the network cannot be
// reached; the error's own text (without a leading "Exception: ") when it does not look
// technical; otherwise the fallback, or a general sentence.
// context names the place for the log only (for example "feedback.submit").
QString userFacingError(const std::exception_ptr &error, const std::optional<QString> &context = std::nullopt,
                        const std::optional<QString> &fallback = std::nullopt);
QString userFacingError(const std::exception &error, const std::optional<QString> &context = std::nullopt,
                        const std::optional<QString> &fallback = std::nullopt);

// True when the error means that the network cannot be reached: a NetworkError of that kind, or
// a text naming such a failure. A missing error is not an offline error.
bool isOfflineError(const std::exception_ptr &error);
bool isOfflineError(const std::exception &error);

namespace UserFacingErrorText {
// "通信できませんでした。電波状況をご確認ください。"
QString offline();
// "処理に失敗しました。時間をおいて再度お試しください。"
QString generalFallback();
// Whether a text reads as a technical message rather than a sentence for the user.
bool looksTechnical(const QString &text);
// The text-based half of isOfflineError.
bool textMeansOffline(const QString &text);
} // namespace UserFacingErrorText
