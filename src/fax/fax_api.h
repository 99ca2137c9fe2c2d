#pragma once

#include "base/app_exception.h"
#include "hub/hub_request.h"
#include "platform/http_client.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The error of every fax operation: an optional code from the hub and a sentence for the user,
// which the fax screens show as it is.
class FaxSendException : public AppException {
public:
    explicit FaxSendException(QString message, std::optional<QString> code = std::nullopt)
        : AppException(std::move(message)), m_code(std::move(code))
    {}
    const std::optional<QString> &code() const { return m_code; }

private:
    std::optional<QString> m_code;
};

// The fax number a room sends from, and whether it may send.
struct FaxSenderNumber {
    std::optional<QString> phoneNumber;
    bool canSend = false;
};

// The request building that every fax request shares.
class FaxSendApi {
public:
    FaxSendApi() = delete;

    static inline const QString defaultSendFailure = QStringLiteral("FAX を送信できませんでした");

    static QCoro::Task<FaxSenderNumber> fetchRoomSender(qint64 roomId);
    // Success is 201 only; a refusal throws FaxSendException with the hub's code and message.
    // An upload: it fails only on a stall (HubRequest::makeTransfer), onProgress told of each step.
    static QCoro::Task<> sendFax(qint64 roomId, QString calleeNumber, QByteArray pdfBytes, QString documentName,
                                 HubRequest::TransferProgress onProgress = {});

    // The exception of a refused send.
    static FaxSendException sendRefusal(const QByteArray &body);
};

struct FaxCoverSheetDefaults {
    std::optional<QString> company;
    std::optional<QString> department;
    std::optional<QString> name;
    std::optional<QString> tel;
    std::optional<QString> fax;
    int subjectMax = 60;
    int bodyMax = 400;
};

struct FaxCoverSheetResult {
    QByteArray pdfBytes;
    std::optional<QString> documentName;

    // "FAX送付状と" + the document's name, or "FAX送付状" without one.
    QString title() const;
};

// The cover-sheet fields in the order they are sent.
using FaxCoverSheetFields = QList<QPair<QString, QString>>;

class FaxCoverSheetApi {
public:
    FaxCoverSheetApi() = delete;

    static inline const QString defaultCreateFailure = QStringLiteral("送付状を作成できませんでした");

    static QCoro::Task<FaxCoverSheetDefaults> fetchDefaults();
    // JSON without a document (every field), multipart with one (the filled fields and the
    // document). Yields the PDF the hub rendered; both ways are transfers that fail only on a
    // stall, onProgress told of each step.
    static QCoro::Task<QByteArray> create(FaxCoverSheetFields fields, std::optional<QByteArray> documentPdf,
                                          QString documentName, HubRequest::TransferProgress onProgress = {});
    // The file name the document is uploaded under.
    static QString pdfFilename(const QString &name);
    // The sentence of a refused creation.
    static QString createRefusal(const QByteArray &body);
};
