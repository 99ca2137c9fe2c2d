/*
 * Reads the event, channel and data of a frame once, at construction, so that later readers share
 * the result; the pointers and references it hands out into the frame are valid only while the
 * frame lives.
 */
#include "chat/services/realtime_frame.h"

#include "base/json_fields.h"
#include "base/json_util.h"

RealtimeFrame::RealtimeFrame(nlohmann::ordered_json frame) : m_json(std::move(frame))
{
    const auto fields = json::Fields::tolerant(m_json);
    m_event = fields.text("event").value_or(QString());
    m_channel = fields.text("channel").value_or(QString());
    if (const auto *data = json::member(m_json, "data"); data && data->is_string()) {
        // Remembered apart from the decoded value, so that data() can tell broken text from data
        // that was never text.
        m_dataIsText = true;
        const std::string &text = data->get_ref<const std::string &>();
        // Read in place: the text outlives the read.
        m_decodedText = json::parseOrdered(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    }
}

const nlohmann::ordered_json &RealtimeFrame::rawData() const
{
    // Static because the method returns a reference, which must outlive the call.
    static const nlohmann::ordered_json none;
    const auto *data = json::member(m_json, "data");
    return data ? *data : none;
}

const nlohmann::ordered_json *RealtimeFrame::data() const
{
    if (m_dataIsText) {
        return m_decodedText ? &*m_decodedText : nullptr;
    }
    return json::member(m_json, "data");
}
