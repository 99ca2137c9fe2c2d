/*
 * Holds the working copy of one room's AI agent form and turns it into counters, messages and a
 * save request. load() fetches the configuration and apply() spreads it over the editors; user
 * edits, presets and samples then change these working values, and settingsToSave() gathers them
 * again for save(). The loaded configuration stays beside them as the source of limits, templates,
 * samples and voices. Lists live in the editors as one text, so joined() and split() convert at
 * both ends. load(), save() and playVoicePreview() set a flag and signal before they wait, and
 * clear it afterwards.
 */
#include "chat/screens/settings/room_ai_agent_logic.h"

#include "base/task_util.h"

#include "base/app_exception.h"
#include "chat/services/chat_api_service.h"
#include "core/brand/brand.h"
#include "core/errors/api_exception.h"
#include "core/log/debug_logger.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace {
// The form text for a stored list. split() gives the same list back as long as no item contains a
// separator itself: "a" and "b" become "a, b" and return as two items.
QString joined(const QStringList &items) { return items.join(QStringLiteral(", ")); }

QString voiceText(const ChatJson::Json &voice, const char *key) { return json::Fields(voice).textForm(key, QString()); }

bool blank(const QString &text) { return text.trimmed().isEmpty(); }
} // namespace

// The view is kept as a bare pointer and used again after waits, so it must outlive this object.
// Nothing is fetched here: m_loading starts true, and load() has to be called to end that state.
RoomAiAgentLogic::RoomAiAgentLogic(qint64 roomId, RoomAiAgentView *view, QObject *parent)
    : QObject(parent), m_roomId(roomId), m_view(view), m_player(AudioPreviewPlayer::create())
{}

// Releasing the player stops a preview that still plays.
RoomAiAgentLogic::~RoomAiAgentLogic() = default;

std::optional<QString> RoomAiAgentLogic::guideUrl() { return Brand::guideUrl(QStringLiteral("/guide/chat-ai-agent")); }

// ---- pure helpers ---------------------------------------------------------------------------------------

QStringList RoomAiAgentLogic::split(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,、\\n]"));
    QStringList items;
    for (const QString &piece : text.split(separators)) {
        // Trimming after the cut removes the blank that joined() puts behind a comma, and the
        // carriage return of a CRLF line end.
        const QString item = piece.trimmed();
        if (!item.isEmpty()) {
            items << item;
        }
    }
    return items;
}

// A limit below 1 gives no counter. With a limit of 10, a count of 9 gives a grey "9/10", 10 an
// orange bold "10/10" and 11 a red bold "11/10". The counter only informs: settingsToSave() cuts
// nothing down to a limit.
std::optional<AiAgentCounter> RoomAiAgentLogic::counter(int count, qint64 limit)
{
    if (limit < 1) {
        return std::nullopt;
    }
    AiAgentCounter c;
    c.text = QString::number(count) + QLatin1Char('/') + QString::number(limit);
    if (count > limit) {
        c.color = QColor(0xE5, 0x39, 0x35);
    } else if (count == limit) {
        c.color = QColor(0xE6, 0x4A, 0x19);
    } else {
        c.color = QColor(0x75, 0x75, 0x75);
    }
    c.bold = count >= limit;
    return c;
}

// Rethrows the stored error to choose the text by its type, so the pointer must not be null. A 403
// has a fixed text, and a 422 passes on the message it carries unless that is blank. Other status
// codes and exception types fall through to the general text at the end.
QString RoomAiAgentLogic::saveErrorMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        if (e.statusCode() == 403) {
            return QStringLiteral("この操作はルームのオーナーのみ行えます。");
        }
        if (e.statusCode() == 422 && !blank(e.message())) {
            return e.message();
        }
    } catch (...) {}
    return QStringLiteral("保存に失敗しました。時間をおいて再度お試しください。");
}

// The user part goes as well, so that a name or password in the URL does not reach the log;
// scheme, host and path stay to tell which file failed.
QString RoomAiAgentLogic::loggableUrl(const QString &url)
{
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// ---- what the form shows ---------------------------------------------------------------------------------

std::optional<AiAgentCounter> RoomAiAgentLogic::commonCounter() const
{
    // Counts repeats: "a, b, a" gives 3 here, while captureTotalCount() makes it 2.
    return m_config ? counter(static_cast<int>(split(commonFields).size()), m_config->captureLimits.fields)
                    : std::nullopt;
}

std::optional<AiAgentCounter> RoomAiAgentLogic::purposeCounter(int index) const
{
    if (!m_config || index < 0 || index >= m_purposes.size()) {
        return std::nullopt;
    }
    return counter(static_cast<int>(split(m_purposes[index].fields).size()), m_config->captureLimits.purposeFields);
}

std::optional<AiAgentCounter> RoomAiAgentLogic::purposesCounter() const
{
    return m_config ? counter(static_cast<int>(m_purposes.size()), m_config->captureLimits.purposes) : std::nullopt;
}

std::optional<AiAgentCounter> RoomAiAgentLogic::totalCounter() const
{
    return m_config ? counter(captureTotalCount(), m_config->captureLimits.total) : std::nullopt;
}

// Counts the different items of the hearing mode in use: the rows "a, b" and "b, c" give 3, not 4.
// What the other mode holds is ignored.
int RoomAiAgentLogic::captureTotalCount() const
{
    QSet<QString> distinct;
    if (m_usePurposes) {
        for (const AiAgentPurposeRow &row : m_purposes) {
            for (const QString &item : split(row.fields)) {
                distinct.insert(item);
            }
        }
    } else {
        for (const QString &item : split(commonFields)) {
            distinct.insert(item);
        }
    }
    return static_cast<int>(distinct.size());
}

std::optional<QString> RoomAiAgentLogic::selectedVoicePreviewUrl() const
{
    if (m_voiceId.isEmpty() || !m_config) {
        return std::nullopt;
    }
    // The first voice with the chosen id decides: if it has no preview URL, later entries are not
    // looked at.
    for (const ChatJson::Json &voice : m_config->voices) {
        if (voiceText(voice, "voice_id") == m_voiceId) {
            const QString url = voiceText(voice, "preview_url");
            return url.isEmpty() ? std::nullopt : std::optional<QString>(url);
        }
    }
    return std::nullopt;
}

bool RoomAiAgentLogic::samplesOffered() const
{
    if (!m_config || !m_preset) {
        return false;
    }
    // The same conditions as in applyCaptureSample(), so that the offer and the action agree.
    const auto samples = m_config->captureSample(*m_preset);
    return samples && !samples->isEmpty();
}

// Reads the working values without changing them. Only the hearing mode in use is filled and the
// other list stays empty, because apply() reads the mode from whether capturePurposes is empty.
RoomAiAgentSettings RoomAiAgentLogic::settingsToSave() const
{
    RoomAiAgentSettings s;
    s.preset = m_preset;
    s.systemPrompt = instruction.trimmed();
    s.firstMessage = firstMessage.trimmed();
    s.closingMessage = closingMessage.trimmed();
    s.knowledgeUrl = knowledgeUrl.trimmed();
    s.language = QStringLiteral("ja");
    if (m_usePurposes) {
        for (const AiAgentPurposeRow &row : m_purposes) {
            const QString name = row.name.trimmed();
            const QStringList fields = split(row.fields);
            // A row needs both parts: a purpose whose items are only " , " splits to nothing and
            // is left out.
            if (!name.isEmpty() && !fields.isEmpty()) {
                s.capturePurposes << RoomAiAgentPurpose{name, fields};
            }
        }
    } else {
        s.captureFields = split(commonFields);
    }
    s.voiceId = m_voiceId;
    s.dataSourceUrl = sheetUrl.trimmed();
    s.dataSourceLabel = sheetLabel.trimmed();
    s.search = split(searchColumns);
    s.display = split(displayColumns);
    return s;
}

// ---- form edits -----------------------------------------------------------------------------------------

void RoomAiAgentLogic::setPurposeName(int index, const QString &text)
{
    // An index outside the rows is ignored. A signal here would make the page show its editors
    // again while the user types in one.
    if (index >= 0 && index < m_purposes.size()) {
        m_purposes[index].name = text;
    }
}

void RoomAiAgentLogic::setPurposeFields(int index, const QString &text)
{
    if (index >= 0 && index < m_purposes.size()) {
        m_purposes[index].fields = text;
    }
}

// Signals because canPreview() depends on the chosen voice.
void RoomAiAgentLogic::setVoiceId(const QString &voiceId)
{
    m_voiceId = voiceId;
    notify();
}

void RoomAiAgentLogic::setUsePurposes(bool on)
{
    // Both the common list and the rows keep what they hold.
    m_usePurposes = on;
    notify();
}

void RoomAiAgentLogic::addPurpose()
{
    m_purposes << AiAgentPurposeRow{};
    notify();
}

void RoomAiAgentLogic::removePurpose(int index)
{
    if (index >= 0 && index < m_purposes.size()) {
        // Later rows move up by one, so an index held by the page is out of date until it shows
        // the rows again.
        m_purposes.removeAt(index);
        notify();
    }
}

// Leaves the signal to the callers, which send one after all their changes.
void RoomAiAgentLogic::replacePurposes(const QList<RoomAiAgentPurpose> &purposes)
{
    m_purposes.clear();
    for (const RoomAiAgentPurpose &p : purposes) {
        m_purposes << AiAgentPurposeRow{p.name, joined(p.fields)};
    }
}

// Overwrites every working value, unsaved edits included.
void RoomAiAgentLogic::apply(const RoomAiAgentConfig &config)
{
    const RoomAiAgentSettings &s = config.settings;
    instruction = s.systemPrompt;
    // An empty stored greeting shows the default text, which a later save then sends as the room's
    // own.
    firstMessage = s.firstMessage.isEmpty() ? config.defaultFirstMessage : s.firstMessage;
    closingMessage = s.closingMessage.isEmpty() ? config.defaultClosingMessage : s.closingMessage;
    knowledgeUrl = s.knowledgeUrl;
    commonFields = joined(s.captureFields);
    sheetUrl = s.dataSourceUrl;
    sheetLabel = s.dataSourceLabel;
    searchColumns = joined(s.search);
    displayColumns = joined(s.display);
    m_preset = s.preset;
    m_voiceId = s.voiceId;
    m_usePurposes = !s.capturePurposes.isEmpty();
    replacePurposes(s.capturePurposes);
}

// ---- actions --------------------------------------------------------------------------------------------

QCoro::Task<> RoomAiAgentLogic::load()
{
    m_loading = true;
    m_error.reset();
    notify();
    auto config = co_await tryWhileAlive(this, ChatApiService::fetchRoomAiAgent(m_roomId));
    if (config) {
        // apply() reads the configuration, so it has to run before the move.
        apply(*config);
        m_config = std::move(*config);
    } else {
        // The working values and an earlier configuration stay as they were, so a failed reload
        // loses no input.
        DebugLogger::instance().log(QStringLiteral("AIエージェント設定の取得に失敗"), config.error());
        m_error = QStringLiteral("設定を読み込めませんでした。時間をおいて再度お試しください。");
    }
    m_loading = false;
    notify();
}

// Fills the form from the preset's template and asks first if typed content would be lost. With no
// key, or a key without a template, only the choice changes and the texts stay.
QCoro::Task<> RoomAiAgentLogic::applyPreset(std::optional<QString> key)
{
    const std::optional<QString> previous = m_preset;
    // Template and samples are held as copies, so they stay valid while the question is open, even
    // if a load replaces m_config.
    const std::optional<RoomAiAgentPresetTemplate> preset =
        key && m_config ? m_config->presetTemplate(*key) : std::nullopt;
    if (!preset) {
        m_preset = key;
        notify();
        co_return;
    }
    const std::optional<QList<RoomAiAgentPurpose>> samples = m_config->captureSample(*key);
    // Samples fill the purpose rows only when the template brings no common items of its own.
    const bool samplesFill = preset->captureFields.isEmpty() && samples && !samples->isEmpty();
    const QList<std::pair<QString, QString>> pairs{{instruction, preset->systemPrompt},
                                                   {firstMessage, preset->firstMessage},
                                                   {closingMessage, preset->closingMessage},
                                                   {commonFields, joined(preset->captureFields)}};
    // A text counts as typed if it is neither empty nor exactly the new template's text. Untouched
    // texts of the same preset therefore ask nothing, but untouched texts of another preset do
    // lead to the question.
    bool typed = false;
    for (const auto &[current, fromTemplate] : pairs) {
        typed = typed || (!current.isEmpty() && current != fromTemplate);
    }
    // Purpose rows the user typed count too when the samples would replace them.
    if (samplesFill) {
        // The samples are put into form text, as replacePurposes() would write them, so rows that
        // already hold them ask nothing.
        QList<AiAgentPurposeRow> sampleRows;
        for (const RoomAiAgentPurpose &p : *samples) {
            sampleRows << AiAgentPurposeRow{p.name, joined(p.fields)};
        }
        const bool rowsTyped = std::any_of(m_purposes.begin(), m_purposes.end(), [](const AiAgentPurposeRow &r) {
            return !blank(r.name) || !blank(r.fields);
        });
        typed = typed || (rowsTyped && m_purposes != sampleRows);
    }
    if (typed) {
        // The drop-down shows the new choice while the question is open.
        m_preset = key;
        notify();
        const bool replace = co_await whileAlive(
            this, m_view->confirmReplace(QStringLiteral("この用途の内容で、AIへの指示・挨拶・確認事項を置き換えます"
                                                        "。入力済みの内容は失われます。よろしいですか？")));
        if (!replace) {
            // No text has been touched yet, so putting the choice back undoes everything.
            m_preset = previous;
            notify();
            co_return;
        }
    }
    instruction = preset->systemPrompt;
    firstMessage = preset->firstMessage;
    closingMessage = preset->closingMessage;
    commonFields = joined(preset->captureFields);
    m_preset = key;
    if (samplesFill) {
        replacePurposes(*samples);
        m_usePurposes = true;
    } else {
        // The rows stay in m_purposes and show again when the user switches the mode back on.
        m_usePurposes = false;
    }
    notify();
}

QCoro::Task<> RoomAiAgentLogic::applyCaptureSample()
{
    if (!m_config || !m_preset) {
        co_return;
    }
    const std::optional<QList<RoomAiAgentPurpose>> samples = m_config->captureSample(*m_preset);
    if (!samples || samples->isEmpty()) {
        co_return;
    }
    // Rows that were added but left empty are replaced without a question.
    const bool named =
        std::any_of(m_purposes.begin(), m_purposes.end(), [](const AiAgentPurposeRow &r) { return !blank(r.name); });
    if (named) {
        const bool replace = co_await whileAlive(
            this, m_view->confirmReplace(QStringLiteral("入力済みの用件をサンプルで置き換えます。よろしいですか？")));
        if (!replace) {
            co_return;
        }
    }
    // Fills the rows only; the hearing mode stays as it is.
    replacePurposes(*samples);
    notify();
}

QCoro::Task<> RoomAiAgentLogic::playVoicePreview()
{
    const std::optional<QString> url = selectedVoicePreviewUrl();
    // One preview at a time: a second call ends here while the first is running.
    if (!url || m_previewing) {
        co_return;
    }
    m_previewing = true;
    notify();
    // This lambda is a coroutine and reads its captures from the closure, so the closure is a
    // named local that lives until the wait is over. The throw inside surfaces as the task's
    // error, so a refused URL ends in the same message as a failed playback.
    const auto playOverTls = [this, &url]() -> QCoro::Task<> {
        const QUrl target(*url);
        // Only over TLS; the player never carries the hub's credentials.
        if (target.scheme() != QLatin1String("https")) {
            throw AppException(QStringLiteral("https ではない URL は再生しません"));
        }
        m_player->stop();
        co_await whileAlive(this, m_player->play(target));
    };
    const auto played = co_await tryWhileAlive(this, playOverTls());
    if (!played) {
        DebugLogger::instance().log(QStringLiteral("AIエージェント: 音声の試聴に失敗 url=") + loggableUrl(*url),
                                    played.error());
        m_view->showMessage(QStringLiteral("音声を再生できませんでした。時間をおいて試してください。"), 4000);
    }
    // Reached after success and failure alike, or no further preview could start.
    m_previewing = false;
    notify();
}

QCoro::Task<> RoomAiAgentLogic::save()
{
    // A second press while the request runs must not send the settings twice.
    if (m_saving) {
        co_return;
    }
    m_saving = true;
    m_error.reset();
    notify();
    // The settings are gathered before the wait, so edits made while the request runs are not part
    // of this save.
    const auto result = co_await tryWhileAlive(this, ChatApiService::updateRoomAiAgent(m_roomId, settingsToSave()));
    if (!result) {
        DebugLogger::instance().log(QStringLiteral("AIエージェント設定の保存に失敗"), result.error());
        m_saving = false;
        m_error = saveErrorMessage(result.error());
        notify();
        co_return;
    }
    m_saving = false;
    notify();
    // A save that was not synced keeps the page open and shows its message for 8 seconds instead
    // of 4. close() comes last, so that no member is used after the page may be gone.
    m_view->showMessage(result->message.isEmpty() ? QStringLiteral("設定を保存しました。") : result->message,
                        result->synced ? syncedMessageMs : unsyncedMessageMs);
    if (result->synced) {
        m_view->close(true);
    }
}
