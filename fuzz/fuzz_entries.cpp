#include "fuzz_entries.h"

#include "auth/fernio_membership.h"
#include "base/iso_date_time.h"
#include "base/json_fields.h"
#include "base/json_util.h"
#include "chat/models/call_target.h"
#include "chat/models/chat_room.h"
#include "chat/models/chat_webhook.h"
#include "chat/models/message.h"
#include "chat/models/room_ai_agent_config.h"
#include "chat/models/room_device.h"
#include "chat/models/room_file.h"
#include "chat/models/room_phone_number_info.h"
#include "chat/models/room_telephony_info.h"
#include "chat/models/user.h"
#include "chat/services/chat_config.h"
#include "chat/services/reverb_service.h"
#include "chat/utils/sticker_util.h"
#include "core/sip_text/phone_extract.h"
#include "core/sip_text/sip_from_text.h"
#include "feedback/log_masker.h"
#include "hub/hub_request.h"
#include "sip/call_history_entry.h"
#include "sip/caller_id_prefix/caller_id_prefix.h"
#include "sip/directory/directory_entry.h"
#include "sip/sip_account.h"
#include "sip/sip_event.h"
#include "sip/sync/remote_sip_account.h"
#include "sip/utils/sip_uri.h"
#include "sip/websocket/media_channel.h"
#include "sip/websocket/websocket_call_coordinator.h"
#include "sip/websocket/websocket_call_session.h"
#include "update/app_version_service.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// Runs one reader; the refusals a reader may throw for bad input are the expected outcome.
template <typename Read>
void tolerate(Read &&read)
{
    try {
        read();
    } catch (const json::FormatError &) {
    } catch (const AppException &) {}
}

// Every array member and the object itself, so each reader meets nested records too.
template <typename Visit>
void eachCandidate(const Json &doc, Visit &&visit)
{
    visit(doc);
    if (doc.is_object()) {
        for (const auto &[key, value] : doc.items()) {
            visit(value);
            if (value.is_array()) {
                for (const auto &element : value) {
                    visit(element);
                }
            }
        }
    } else if (doc.is_array()) {
        for (const auto &element : doc) {
            visit(element);
        }
    }
}

void chatRecords(const QByteArray &input)
{
    const auto doc = json::parseOrdered(input);
    if (!doc) {
        return;
    }
    eachCandidate(*doc, [](const Json &value) {
        json::textForm(value);
        tolerate([&] { ChatRoom::fromJson(value); });
        tolerate([&] { DmRoom::fromJson(value); });
        tolerate([&] { Message::fromJson(value); });
        tolerate([&] { StorageQuota::fromJson(value); });
        tolerate([&] { MessageReaction::fromJson(value); });
        tolerate([&] { User::fromJson(value); });
        tolerate([&] { OrganizationMember::fromJson(value); });
        tolerate([&] { RoomFile::fromJson(value); });
        tolerate([&] { RoomDevice::fromJson(value); });
        tolerate([&] { ChatWebhook::fromJson(value); });
        tolerate([&] { CallTarget::fromJson(value); });
        tolerate([&] { ConferenceParticipant::listFromResponse(value); });
        tolerate([&] { RoomTelephonyInfo::fromJson(value); });
        tolerate([&] { RoomPhoneNumberInfo::fromJson(value); });
        tolerate([&] { RoomAiAgentConfig::fromJson(value); });
    });
}

void sipRecords(const QByteArray &input)
{
    const auto doc = json::parseOrdered(input);
    if (!doc) {
        return;
    }
    eachCandidate(*doc, [](const Json &value) {
        tolerate([&] {
            const SipAccount account = SipAccount::fromJson(value);
            account.toJson();
        });
        tolerate([&] {
            const RemoteSipAccount remote = RemoteSipAccount::fromJson(value);
            remote.serverWithPort();
        });
    });
}

void organizationRecords(const QByteArray &input)
{
    const auto doc = json::parseOrdered(input);
    if (!doc) {
        return;
    }
    eachCandidate(*doc, [](const Json &value) {
        tolerate([&] {
            if (const auto entry = DirectoryEntry::fromJson(value)) {
                entry->toJson();
            }
        });
        tolerate([&] {
            if (const auto prefix = CallerIdPrefix::fromJson(value)) {
                prefix->toJson();
            }
        });
        tolerate([&] {
            if (const auto row = CallHistoryEntry::fromJson(value)) {
                row->toJson();
            }
        });
    });
}

void sipEvents(const QByteArray &input)
{
    // Events cross the channel as maps; JSON is the handiest way to write one.
    const QJsonDocument doc = QJsonDocument::fromJson(input);
    if (!doc.isObject()) {
        return;
    }
    tolerate([&] { SipEvent::fromMap(doc.object().toVariantMap()); });
}

void hubAnswers(const QByteArray &input)
{
    // The first byte picks the status of a refused answer; the rest is its body.
    const int status = input.isEmpty() ? 500 : 400 + static_cast<unsigned char>(input.at(0)) % 130;
    const QByteArray body = input.mid(1);
    HubRequest::errorMessage(status, body);
    HubRequest::errorMessage(422, input);
    tolerate([&] { HubRequest::answerObject(HttpResponse{200, input, {}}, QStringLiteral("fuzz")); });
    if (const auto doc = json::parseOrdered(input)) {
        tolerate([&] { FernioMembership::fromJson(*doc); });
    }
}

void textUtilities(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    extractPhoneNumbers(text);
    isStickerContent(text);
    extractNumberFromSipFrom(text);
    displayNameFromSipFrom(text);
    hostFromSipUri(text);
    isoDateTime::parse(text);
    compareVersions(text, QStringLiteral("1.2.3"));
    json::withinNestingLimit(input);
}

// One text frame of the hub's realtime socket, read as the client reads it: the frame itself,
// the confirmation's socket id, a server error's log line, the room filter and the room-call
// failure label a room screen shows.
void realtimeFrames(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    ChatConfig::roomCallFailureLabel(json::toJson(text));
    const auto frame = ReverbService::decodeFrame(text);
    if (!frame) {
        return;
    }
    const auto *member = json::member(*frame, "data");
    const nlohmann::ordered_json data = member ? *member : nlohmann::ordered_json();
    ReverbService::socketIdOf(data);
    ReverbService::serverErrorLine(data);
    ReverbService::isFrameOfChannel(*frame, ChatConfig::roomChannel(7));
    ChatConfig::roomCallFailureLabel(data);
    ChatConfig::roomCallFailureLabel(*frame);
}

// One message of the call-control channel, read as the channel and the call coordinator read
// it: the JSON object, its type, the call's ids and texts, the failure text, and the media
// target with the URL built from it.
void controlMessages(const QByteArray &input)
{
    const auto message = json::parseOrdered(input);
    if (!message || !message->is_object()) {
        return;
    }
    const json::Fields fields(*message);
    for (const char *key : {"type", "call_id", "caller_number", "reason", "notifies_answer"}) {
        fields.textForm(key);
    }
    WebSocketCallCoordinator::failedReasonText(json::Fields::tolerant(*message).text("reason").value_or(QString()));
    if (const auto target = MediaTarget::tryParse(*message)) {
        tolerate([&] {
            const QUrl url = MediaChannel::buildUri(target->mediaHost, target->mediaConnectionId);
            MediaChannel::maskUrl(url);
        });
    }
}

// One text frame of the media channel: its event and, for MEDIA_START, the audio parameters,
// in the JSON form and in the plain line form.
void mediaFrames(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    MediaNotice::read(text);
    MediaStart::tryParsePlain(text);
    MediaStart::tryParsePlain(QStringLiteral("MEDIA_START ") + text);
}

// A debug-log text through the feedback log masker. Beyond not crashing, what comes back keeps
// the masker's promises: no run of seven or more digits and no bearer token is left, and the masked
// end of the text, for a few lengths, is the end of the masked text.
void logMasker(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QString masked = maskSecrets(text);
    for (const qsizetype length :
         {qsizetype(0), masked.size() / 4, masked.size() / 2, std::max<qsizetype>(0, masked.size() - 1)}) {
        const QString end = maskSecretsEnd(text, length);
        if (!masked.endsWith(end) || (end.size() <= length && end != masked)) {
            throw std::logic_error("maskSecretsEnd is not the end of the masked text");
        }
    }
    static const QRegularExpression digitRun(QStringLiteral(R"re(\d{7,})re"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression bearer(QStringLiteral(R"re(\bbearer\s+[A-Za-z0-9._~+/=-]+)re"),
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::UseUnicodePropertiesOption);
    if (masked.contains(digitRun)) {
        throw std::logic_error("maskSecrets left a run of digits");
    }
    if (masked.contains(bearer)) {
        throw std::logic_error("maskSecrets left a bearer token");
    }
}

} // namespace

const QList<FuzzEntry> &fuzzEntries()
{
    static const QList<FuzzEntry> entries = {
        {"chat_records", chatRecords},
        {"sip_records", sipRecords},
        {"organization_records", organizationRecords},
        {"sip_events", sipEvents},
        {"hub_answers", hubAnswers},
        {"text_utilities", textUtilities},
        {"realtime_frames", realtimeFrames},
        {"control_messages", controlMessages},
        {"media_frames", mediaFrames},
        {"log_masker", logMasker},
    };
    return entries;
}
