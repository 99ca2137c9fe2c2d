/*
 * Holds the state behind the feedback form, the history list and a single thread, and runs their
 * requests as coroutines. Setters and finished requests announce themselves through changed(),
 * while messages go to the FeedbackView. Loading and sending set a state or flag before they wait
 * and settle it afterwards; a failure becomes a state or a sentence for the user. Both reloads
 * number their runs, so a late answer cannot replace that of a newer one.
 */
#include "feedback/ui/feedback_logic.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "feedback/feedback_service.h"
#include "feedback/log_masker.h"
#include "feedback/screenshot_picker.h"
#include "platform/platform_info.h"

namespace {
QString appVersion()
{
    // A failed version lookup must not stop the feedback from being sent, so it yields an empty
    // version instead.
    try {
        return PlatformInfo::packageInfo().version;
    } catch (...) {
        return {};
    }
}

bool hasContent(const PickedFile &file) { return !file.bytes.isEmpty() || !file.path.isEmpty(); }
} // namespace

// ---- form ------------------------------------------------------------------------------------

const QList<FeedbackFormLogic::Category> &FeedbackFormLogic::categories()
{
    static const QList<Category> list{
        {QStringLiteral("request"), QStringLiteral("要望")},
        {QStringLiteral("consultation"), QStringLiteral("相談")},
        {QStringLiteral("setup_support"), QStringLiteral("設定サポート依頼")},
        {QStringLiteral("bug"), QStringLiteral("不具合報告")},
        {QStringLiteral("other"), QStringLiteral("その他")},
    };
    return list;
}

FeedbackFormLogic::FeedbackFormLogic(FeedbackView *view, QObject *parent) : QObject(parent), m_view(view) {}

void FeedbackFormLogic::setCategory(const QString &key)
{
    // The form is frozen while it sends: submit() reads the category only after the diagnostics
    // have been collected, so a change in between would still go out. Choosing the current
    // category again emits nothing.
    if (m_sending || key == m_category) {
        return;
    }
    m_category = key;
    emit changed();
}

void FeedbackFormLogic::setIncludeLog(bool on)
{
    if (m_sending) {
        return;
    }
    m_includeLog = on;
    emit changed();
}

void FeedbackFormLogic::setIncludeLatestCall(bool on)
{
    if (m_sending) {
        return;
    }
    m_includeLatestCall = on;
    emit changed();
}

bool FeedbackFormLogic::canAddScreenshot() const { return m_screenshots.size() < FeedbackService::maxScreenshots; }

void FeedbackFormLogic::removeScreenshot(int index)
{
    // The sending check matters here too, as submit() reads the pictures after its first wait.
    if (m_sending || index < 0 || index >= m_screenshots.size()) {
        return;
    }
    m_screenshots.removeAt(index);
    emit changed();
}

QCoro::Task<> FeedbackFormLogic::addScreenshots()
{
    // One picker at a time: m_picking stays set for the whole wait, and both outcomes clear it
    // before anything is shown.
    if (m_picking || m_sending) {
        co_return;
    }
    if (!canAddScreenshot()) {
        m_view->showMessage(QStringLiteral("画像は最大 3 枚までです。"));
        co_return;
    }
    m_picking = true;
    emit changed();
    // With a limit of 3 and two pictures attached, one place is free; if the user then picks three
    // files, one comes back and leftOut is 2.
    const int free = FeedbackService::maxScreenshots - static_cast<int>(m_screenshots.size());
    auto pick = pickScreenshots(m_view->pickerContext(), free);
    const auto chosen = co_await tryWhileAlive(this, std::move(pick));
    if (!chosen) {
        const QString text = userFacingError(chosen.error(), QStringLiteral("feedback.pickScreenshots"),
                                             QStringLiteral("画像を読み込めませんでした。"));
        m_picking = false;
        emit changed();
        m_view->showMessage(text);
        co_return;
    }
    m_picking = false;
    emit changed();
    const QList<PickedFile> &picked = chosen->files;
    if (picked.isEmpty()) {
        co_return;
    }
    QList<PickedFile> usable;
    // An entry with neither bytes nor a path has nothing to upload. The others are still attached,
    // and the user is told only when none is left.
    for (const PickedFile &file : picked) {
        if (hasContent(file)) {
            usable.append(file);
        }
    }
    if (usable.isEmpty()) {
        DebugLogger::instance().log(QStringLiteral("feedback: 画像を選択したが bytes/path が無く添付できない count=")
                                    + QString::number(picked.size()));
        m_view->showMessage(QStringLiteral("画像を読み込めませんでした。別の画像でお試しください。"));
        co_return;
    }
    DebugLogger::instance().log(QStringLiteral("feedback: スクリーンショット ") + QString::number(usable.size())
                                + QStringLiteral(" 枚を添付"));
    m_screenshots.append(usable);
    int leftOut = chosen->leftOut;
    // The free places were counted before the wait, so the limit is applied again to the joined
    // list. Removing from the end keeps the pictures attached earlier, and each one removed adds
    // to the number reported.
    while (m_screenshots.size() > FeedbackService::maxScreenshots) {
        m_screenshots.removeLast();
        ++leftOut;
    }
    emit changed();
    if (leftOut > 0) {
        m_view->showMessage(screenshotsLeftOutText(leftOut));
    }
}

QCoro::Task<> FeedbackFormLogic::submit()
{
    if (m_sending) {
        co_return;
    }
    // Text of blanks alone counts as empty. This trimmed copy lives as long as the coroutine,
    // which the lambda below relies on, since it holds a reference to it.
    const QString message = m_message.trimmed();
    if (message.isEmpty()) {
        m_view->showMessage(QStringLiteral("メッセージを入力してください。"));
        co_return;
    }
    m_sending = true;
    emit changed();
    // Both steps form one task, so a failure in either ends in the same error branch. The lambda
    // has to stay a named local: its captures live in the lambda object, not in the coroutine it
    // starts, and are used again after each wait.
    const auto collectAndSend = [this, &message]() -> QCoro::Task<> {
        auto collect = FeedbackService::collectDiagnostics(m_includeLog, m_includeLatestCall);
        const FeedbackDiagnostics diagnostics = co_await whileAlive(this, std::move(collect));
        auto send = FeedbackService::submit(appVersion(), m_category, diagnostics.debugLog, diagnostics.deviceInfo,
                                            AppVariant::currentName(), message, m_screenshots);
        co_await whileAlive(this, std::move(send));
    };
    const auto sent = co_await tryWhileAlive(this, collectAndSend());
    if (sent) {
        // m_sending stays set on success, so the closing form cannot be sent a second time.
        m_view->closeWithMessage(QStringLiteral("お問い合わせを送信しました。ありがとうございます。"));
        co_return;
    }
    m_view->showMessage(userFacingError(sent.error(), QStringLiteral("feedback.submit"),
                                        QStringLiteral("送信に失敗しました。時間をおいて再度お試しください。")));
    // Unlocks the form with text, category and pictures as they were, so the user can try again.
    m_sending = false;
    emit changed();
}

// ---- history ---------------------------------------------------------------------------------

FeedbackHistoryLogic::FeedbackHistoryLogic(QObject *parent) : QObject(parent) {}

// Reloads may overlap. If run 1 is still waiting when run 2 starts, m_generation is 2, and the
// answer to run 1, result or error, is dropped without a signal; the state stays loading until run
// 2 settles it.
QCoro::Task<> FeedbackHistoryLogic::reload()
{
    const int generation = ++m_generation;
    m_state = State::loading;
    emit changed();
    auto threads = co_await tryWhileAlive(this, FeedbackThreadService::list());
    if (generation != m_generation) {
        co_return;
    }
    if (threads) {
        m_threads = std::move(*threads);
        m_state = State::loaded;
    } else {
        // Old threads are not kept after a failure, so whoever reads threads() in the failed state
        // finds none.
        m_threads.clear();
        m_state = State::failed;
    }
    emit changed();
}

// ---- thread ----------------------------------------------------------------------------------

FeedbackThreadLogic::FeedbackThreadLogic(qint64 id, FeedbackView *view, QObject *parent)
    : QObject(parent), m_id(id), m_view(view)
{}

void FeedbackThreadLogic::setAttachLog(bool on)
{
    m_attachLog = on;
    emit changed();
}

// Works like the history's reload: only the latest run may set the thread and the state, and a
// failure leaves an empty thread.
QCoro::Task<> FeedbackThreadLogic::reload()
{
    const int generation = ++m_generation;
    m_state = State::loading;
    emit changed();
    auto thread = co_await tryWhileAlive(this, FeedbackThreadService::show(m_id));
    if (generation != m_generation) {
        co_return;
    }
    if (thread) {
        m_thread = std::move(*thread);
        m_state = State::loaded;
    } else {
        m_thread = {};
        m_state = State::failed;
    }
    emit changed();
}

// Unlike the form's addScreenshots(), a new choice replaces the earlier images, which is why the
// full limit is asked for and not the places left. Cancelling or failing keeps the earlier choice.
QCoro::Task<> FeedbackThreadLogic::pickImages()
{
    auto pick = pickScreenshots(m_view->pickerContext(), FeedbackService::maxScreenshots);
    const auto attempt = co_await tryWhileAlive(this, std::move(pick));
    if (!attempt) {
        m_view->showMessage(userFacingError(attempt.error(), QStringLiteral("feedback.pickScreenshots"),
                                            QStringLiteral("画像を読み込めませんでした。")));
        co_return;
    }
    const PickedScreenshots &picked = *attempt;
    if (picked.files.isEmpty()) {
        co_return;
    }
    m_images = picked.files;
    emit changed();
    if (picked.leftOut > 0) {
        m_view->showMessage(screenshotsLeftOutText(picked.leftOut));
    }
}

QCoro::Task<> FeedbackThreadLogic::send()
{
    const QString body = m_replyText.trimmed();
    // Images or a log alone do not make a reply; without text nothing is sent and no message
    // appears.
    if (body.isEmpty() || m_sending) {
        co_return;
    }
    m_sending = true;
    emit changed();
    const auto collectAndReply = [this, &body]() -> QCoro::Task<> {
        // Stays without a value unless the log is wanted, so that "no log" differs from an empty
        // one.
        std::optional<QString> log;
        if (m_attachLog) {
            log = co_await whileAlive(this, FeedbackService::collectMaskedLog(false));
        }
        auto reply = FeedbackThreadService::reply(body, log, m_id, m_images);
        co_await whileAlive(this, std::move(reply));
    };
    const auto replied = co_await tryWhileAlive(this, collectAndReply());
    if (replied) {
        // The draft is cleared only once the reply has gone through; after a failure it stays for
        // another try. Clearing comes before the signals, so their listeners already see an empty,
        // unlocked draft.
        m_replyText.clear();
        m_attachLog = false;
        m_images.clear();
        m_sending = false;
        emit replySent();
        emit changed();
        // Fetches the thread again to bring in the new reply. It is not awaited, so the
        // confirmation need not wait for the hub.
        fireAndForget(TASK_LABEL(FeedbackThreadLogic::reload), reload());
        m_view->showMessage(QStringLiteral("返信を送信しました"));
        co_return;
    }
    // The reply's own sentences pass through; a network failure reads as the offline sentence,
    // never as the request's internal text.
    m_view->showMessage(
        userFacingError(replied.error(), QStringLiteral("feedback.reply"),
                        QStringLiteral("返信を送信できませんでした。時間をおいて再度お試しください。")));
    m_sending = false;
    emit changed();
}
