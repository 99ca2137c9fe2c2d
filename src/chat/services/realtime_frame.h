#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One frame of the realtime socket, read once for all its readers: the JSON object the server
// sent, its "event" and "channel", and its "data" decoded (the server writes it as JSON text or
// as an object).
class RealtimeFrame {
public:
    // The frame object as the server sent it; its "data" text, when it is one, is decoded here.
    explicit RealtimeFrame(nlohmann::ordered_json frame);

    const nlohmann::ordered_json &json() const { return m_json; }
    const QString &event() const { return m_event; }
    // Empty when the frame names no channel.
    const QString &channel() const { return m_channel; }
    // "data" as the server sent it; null when absent.
    const nlohmann::ordered_json &rawData() const;
    // "data" decoded: a JSON text read as JSON, any other value as it came; nullptr when the frame
    // has none or its text is not JSON.
    const nlohmann::ordered_json *data() const;

private:
    nlohmann::ordered_json m_json;
    QString m_event;
    QString m_channel;
    bool m_dataIsText = false;
    std::optional<nlohmann::ordered_json> m_decodedText;
};
