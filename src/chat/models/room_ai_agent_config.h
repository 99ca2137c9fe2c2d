#pragma once

#include "chat/models/chat_json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One purpose of a call with the items the agent asks the caller for.
struct RoomAiAgentPurpose {
    QString name;
    QStringList fields;

    static RoomAiAgentPurpose fromJson(const ChatJson::Json &json);
    // "name" and "fields", in this order.
    ChatJson::Json toJson() const;

    bool operator==(const RoomAiAgentPurpose &) const = default;
};

// A ready-made configuration of the agent.
struct RoomAiAgentPresetTemplate {
    QString label;
    QString systemPrompt;
    QString firstMessage;
    QString closingMessage;
    QStringList captureFields;

    static RoomAiAgentPresetTemplate fromJson(const ChatJson::Json &json);

    bool operator==(const RoomAiAgentPresetTemplate &) const = default;
};

// Limits on the number of purposes and items.
struct RoomAiAgentCaptureLimits {
    qint64 fields = 0;
    qint64 purposes = 0;
    qint64 purposeFields = 0;
    qint64 total = 0;

    static RoomAiAgentCaptureLimits fromJson(const ChatJson::Json &json);

    bool operator==(const RoomAiAgentCaptureLimits &) const = default;
};

// The editable settings of a room's AI agent.
struct RoomAiAgentSettings {
    std::optional<QString> preset;
    QString systemPrompt;
    QString firstMessage;
    QString closingMessage;
    QString language = QStringLiteral("ja");
    QString knowledgeUrl;
    QStringList captureFields;
    QList<RoomAiAgentPurpose> capturePurposes;
    QString voiceId;
    QString dataSourceUrl;
    QString dataSourceLabel;
    // Spreadsheet columns used to find a row and used in the answer.
    QStringList search;
    QStringList display;

    static RoomAiAgentSettings fromJson(const ChatJson::Json &json);
    // The body of the save request.
    ChatJson::Json toRequestJson() const;

    // The text-list rule: a list (or absent), each element in text form, empty texts dropped;
    // another kind fails the parse.
    static QStringList strings(const ChatJson::Record &fields, const char *key);

    bool operator==(const RoomAiAgentSettings &) const = default;
};

// A room's AI agent as the hub offers it for editing. The two maps keep the hub's order, which
// is the order in which the presets are offered.
struct RoomAiAgentConfig {
    RoomAiAgentSettings settings;
    // Voice objects as the hub sent them ("voice_id", "name", "preview_url").
    QList<ChatJson::Json> voices;
    QString defaultFirstMessage;
    QString defaultClosingMessage;
    bool provisioned = false;
    QList<QPair<QString, RoomAiAgentPresetTemplate>> presetTemplates;
    QList<QPair<QString, QList<RoomAiAgentPurpose>>> captureSamples;
    RoomAiAgentCaptureLimits captureLimits;

    static RoomAiAgentConfig fromJson(const ChatJson::Json &json);

    // The template and the samples of a preset key; none when the hub sent none.
    std::optional<RoomAiAgentPresetTemplate> presetTemplate(const QString &key) const;
    std::optional<QList<RoomAiAgentPurpose>> captureSample(const QString &key) const;

    bool operator==(const RoomAiAgentConfig &) const = default;
};
