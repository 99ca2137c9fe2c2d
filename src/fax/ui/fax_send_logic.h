#pragma once

#include "fax/fax_api.h"
#include "fax/ui/fax_directory_pick.h"
#include "sip/directory/directory_entry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// What the fax screens need of their widgets.
class FaxSendView : public FaxDirectoryView {
public:
    // Closes the screen and shows the message over the screen below.
    virtual void closeWithMessage(const QString &text) = 0;
    // Pushes the cover-sheet form and yields its result.
    virtual QCoro::Task<std::optional<FaxCoverSheetResult>> openCoverSheet(QByteArray pdf, QString name) = 0;
    // Puts a send screen for the cover sheet in this screen's place.
    virtual void replaceWithCoverSheet(const FaxCoverSheetResult &result) = 0;
};

struct FaxSendSettings {
    qint64 roomId = 0;
    QByteArray pdfBytes;
    QString documentName;
    bool isCoverSheet = false;
};

// The fax send screen without pixels.
class FaxSendLogic : public QObject {
    Q_OBJECT
public:
    static inline const QString noFaxNumberText =
        QStringLiteral("このルームには FAX 番号が設定されていません。組織の管理者にご確認ください。");

    FaxSendLogic(FaxSendSettings settings, FaxSendView *view, QObject *parent = nullptr);

    const FaxSendSettings &settings() const { return m_settings; }
    bool isCoverSheet() const;
    bool loading() const { return m_loading; }
    bool sending() const { return m_sending; }
    const std::optional<FaxSenderNumber> &sender() const { return m_sender; }
    const std::optional<QString> &errorText() const { return m_error; }
    bool showsDestination() const { return m_sender && m_sender->canSend; }
    void setDestination(const QString &text) { m_destination = text; }

    // The user's text for a refused send: the hub's own message, else the code's text.
    static QString messageFor(const FaxSendException &error);

    QCoro::Task<> loadSender();
    QCoro::Task<> send();
    QCoro::Task<> pickFromDirectory();
    QCoro::Task<> createCoverSheet();

signals:
    void changed();
    void destinationChanged(const QString &text);

private:
    FaxSendSettings m_settings;
    FaxSendView *m_view;
    bool m_loading = true;
    bool m_sending = false;
    std::optional<FaxSenderNumber> m_sender;
    std::optional<QString> m_error;
    QString m_destination;
};
