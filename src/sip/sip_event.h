#pragma once

#include "base/app_exception.h"
#include "sip/utils/sip_states.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The one event type of the call engine. The native SIP agent sends each event as a map;
// SipEvent::fromMap turns it into one of six kinds. The kind of an event is its class; every
// field is set at construction and never changed.
class SipEvent;
using SipEventPtr = std::shared_ptr<const SipEvent>;

// An event map whose values have the wrong types. Only that one event is lost; the stream goes
// on.
class SipEventFormatError : public AppException {
public:
    using AppException::AppException;
};

class SipEvent {
public:
    virtual ~SipEvent() = default;

    // A map with text keys to one event; never returns nothing. Throws SipEventFormatError when
    // a value has the wrong type ("type", "state", "reason", "from", "message", "accountId" not
    // a text, "code"/"status" not a number, "final" not a boolean).
    static SipEventPtr fromMap(const QVariantMap &map);

    // The event as the given kind, or null when it is another kind.
    template <typename T>
    const T *as() const
    {
        return dynamic_cast<const T *>(this);
    }

protected:
    SipEvent() = default;
};

class CallStateEvent : public SipEvent {
public:
    explicit CallStateEvent(CallState state = CallState::none, QString reason = {})
        : state(state), reason(std::move(reason))
    {}
    const CallState state;
    const QString reason;
};

class RegistrationStateEvent : public SipEvent {
public:
    explicit RegistrationStateEvent(RegistrationState state = RegistrationState::none, QString reason = {},
                                    std::optional<QString> accountId = {}, int code = 0, int status = 0)
        : state(state), reason(std::move(reason)), accountId(std::move(accountId)), code(code), status(status)
    {}
    const RegistrationState state;
    const QString reason;
    // Absent: the event concerns the active account.
    const std::optional<QString> accountId;
    // SIP status code of the last REGISTER answer.
    const int code;
    // The SIP stack's own status code of the last registration attempt.
    const int status;
};

class IncomingCallEvent : public SipEvent {
public:
    explicit IncomingCallEvent(QString from = {}, std::optional<QString> accountId = {}, bool declinedBusy = false)
        : from(std::move(from)), accountId(std::move(accountId)), declinedBusy(declinedBusy)
    {}
    // The caller's From header value.
    const QString from;
    // Absent: the call reached the active account.
    const std::optional<QString> accountId;
    // The agent already answered it busy (a call was up): it never rings, it is a missed call.
    const bool declinedBusy;
};

class TransferStatusEvent : public SipEvent {
public:
    explicit TransferStatusEvent(int code = 0, bool isFinal = false) : code(code), isFinal(isFinal) {}
    const int code;
    const bool isFinal;
};

class SipLogEvent : public SipEvent {
public:
    explicit SipLogEvent(QString message = {}) : message(std::move(message)) {}
    const QString message;
};

class UnknownSipEvent : public SipEvent {
public:
    explicit UnknownSipEvent(QVariantMap raw) : raw(std::move(raw)) {}
    const QVariantMap raw;
};

Q_DECLARE_METATYPE(SipEventPtr)
