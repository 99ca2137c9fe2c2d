#pragma once

#include "chat/models/room_ai_agent_config.h"
#include "platform/audio_preview_player.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

class QWidget;

// What the AI agent logic needs of its page.
class RoomAiAgentView {
public:
    virtual ~RoomAiAgentView() = default;
    virtual void showMessage(const QString &text, int durationMs) = 0;
    // A question without title with "キャンセル" and "置き換える"; true only when confirmed.
    virtual QCoro::Task<bool> confirmReplace(QString message) = 0;
    // Closes the page with its result (true after a synced save).
    virtual void close(bool result) = 0;
};

// One purpose row of the hearing: the purpose and its items as one text.
struct AiAgentPurposeRow {
    QString name;
    QString fields;

    bool operator==(const AiAgentPurposeRow &) const = default;
};

// A counter "count/limit" as shown: its text and colour, bold unless below the limit.
struct AiAgentCounter {
    QString text;
    QColor color;
    bool bold = false;
};

// The AI agent of one room without pixels: the loaded configuration, the form's working values
// (nine texts, the preset, the voice, the hearing mode and its purpose rows), the preset and
// sample fill-ins, the voice preview and the save. Texts typed by the user are set without a
// signal; stateChanged means the page must show the state again (editors included).
class RoomAiAgentLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int syncedMessageMs = 4000;
    static constexpr int unsyncedMessageMs = 8000;

    RoomAiAgentLogic(qint64 roomId, RoomAiAgentView *view, QObject *parent = nullptr);
    ~RoomAiAgentLogic() override;

    // The guide page of the AI agent (none for a brand without guides).
    static std::optional<QString> guideUrl();

    // ---- state ------------------------------------------------------------------------------------
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<RoomAiAgentConfig> &config() const { return m_config; }
    const std::optional<QString> &preset() const { return m_preset; }
    QString voiceId() const { return m_voiceId; }
    bool previewing() const { return m_previewing; }
    bool usePurposes() const { return m_usePurposes; }
    const QList<AiAgentPurposeRow> &purposes() const { return m_purposes; }

    // The nine editors.
    QString instruction;
    QString firstMessage;
    QString closingMessage;
    QString knowledgeUrl;
    QString commonFields;
    QString sheetUrl;
    QString sheetLabel;
    QString searchColumns;
    QString displayColumns;
    void setPurposeName(int index, const QString &text);
    void setPurposeFields(int index, const QString &text);

    // ---- what the form shows -----------------------------------------------------------------------
    // The common list, a purpose row and the whole hearing counted against their limits.
    std::optional<AiAgentCounter> commonCounter() const;
    std::optional<AiAgentCounter> purposeCounter(int index) const;
    std::optional<AiAgentCounter> purposesCounter() const;
    std::optional<AiAgentCounter> totalCounter() const;
    int captureTotalCount() const;
    std::optional<QString> selectedVoicePreviewUrl() const;
    bool canPreview() const { return selectedVoicePreviewUrl().has_value() && !m_previewing; }
    // "サンプルを入れる" is offered: the samples of the chosen preset are not empty.
    bool samplesOffered() const;
    // The settings a save sends now.
    RoomAiAgentSettings settingsToSave() const;

    // ---- actions -----------------------------------------------------------------------------------
    QCoro::Task<> load();
    // key: none for the free setting.
    QCoro::Task<> applyPreset(std::optional<QString> key);
    QCoro::Task<> applyCaptureSample();
    void setVoiceId(const QString &voiceId);
    void setUsePurposes(bool on);
    void addPurpose();
    void removePurpose(int index);
    QCoro::Task<> playVoicePreview();
    QCoro::Task<> save();

    // ---- pure helpers ------------------------------------------------------------------------------
    // Cut at ",", "、" and line feeds; pieces trimmed; empty ones dropped; order and repeats kept.
    static QStringList split(const QString &text);
    static std::optional<AiAgentCounter> counter(int count, qint64 limit);
    static QString saveErrorMessage(const std::exception_ptr &error);
    // The URL without query and fragment, for the log.
    static QString loggableUrl(const QString &url);

signals:
    void stateChanged();

private:
    void apply(const RoomAiAgentConfig &config);
    void replacePurposes(const QList<RoomAiAgentPurpose> &purposes);
    void notify() { emit stateChanged(); }

    qint64 m_roomId;
    RoomAiAgentView *m_view;
    std::unique_ptr<AudioPreviewPlayer> m_player;

    bool m_loading = true;
    bool m_saving = false;
    std::optional<QString> m_error;
    std::optional<RoomAiAgentConfig> m_config;
    std::optional<QString> m_preset;
    QString m_voiceId;
    bool m_previewing = false;
    bool m_usePurposes = false;
    QList<AiAgentPurposeRow> m_purposes;
};
