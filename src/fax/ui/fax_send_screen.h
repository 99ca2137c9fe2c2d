#pragma once

#include "fax/ui/fax_cover_sheet_logic.h"
#include "fax/ui/fax_send_logic.h"

#include <QMap>
#include <QMetaType>
#include <QWidget>

class PlainLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

Q_DECLARE_METATYPE(FaxCoverSheetResult)

// Faxes one PDF from a room: the room's sender number, the destination typed or picked from the
// directory, and the optional cover sheet. Closes itself after a successful send.
class FaxSendScreen : public QWidget, private FaxSendView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("fax-send");

    FaxSendScreen(qint64 roomId, QByteArray pdfBytes, QString documentName, bool isCoverSheet = false,
                  QWidget *parent = nullptr);

    FaxSendLogic *logic() const { return m_logic; }
    QLineEdit *destinationField() const { return m_destination; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *coverSheetButton() const { return m_cover; }
    QPushButton *directoryButton() const { return m_directory; }
    PlainLabel *errorLabel() const { return m_error; }
    PlainLabel *senderLabel() const { return m_senderNumber; }

private:
    void showMessage(const QString &text) override;
    void closeWithMessage(const QString &text) override;
    QCoro::Task<std::optional<DirectoryEntry>> pickEntry(QList<DirectoryEntry> entries) override;
    QCoro::Task<std::optional<FaxCoverSheetResult>> openCoverSheet(QByteArray pdf, QString name) override;
    void replaceWithCoverSheet(const FaxCoverSheetResult &result) override;
    void refresh();

    FaxSendLogic *m_logic = nullptr;
    QStackedWidget *m_stack = nullptr;
    PlainLabel *m_document = nullptr;
    QPushButton *m_cover = nullptr;
    PlainLabel *m_error = nullptr;
    QWidget *m_destinationBlock = nullptr;
    PlainLabel *m_senderNumber = nullptr;
    QPushButton *m_directory = nullptr;
    QLineEdit *m_destination = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_sendBusy = nullptr;
};

// The cover-sheet form: addressee, sender, subject and body; the hub renders the PDF, alone or
// merged with the document. Closes with a FaxCoverSheetResult.
class FaxCoverSheetScreen : public QWidget, private FaxCoverSheetView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("fax-cover-sheet");

    FaxCoverSheetScreen(std::optional<QByteArray> pdfBytes, QString documentName, QWidget *parent = nullptr);

    // Pushes the form on the navigator that holds `from` and waits for what it closes with; nothing
    // when `from` stands in no navigator or the form is left without a result.
    static QCoro::Task<std::optional<FaxCoverSheetResult>> open(QWidget *from, std::optional<QByteArray> pdfBytes,
                                                                QString documentName);

    FaxCoverSheetLogic *logic() const { return m_logic; }
    QLineEdit *field(const QString &key) const { return m_lines.value(key); }
    QPlainTextEdit *bodyField() const { return m_body; }
    PlainLabel *fieldError(const QString &key) const { return m_errors.value(key); }
    QPushButton *createButton() const { return m_create; }
    QPushButton *dropButton() const { return m_drop; }
    QPushButton *directoryButton() const { return m_directory; }

private:
    void showMessage(const QString &text) override;
    void closeWithResult(const FaxCoverSheetResult &result) override;
    QCoro::Task<std::optional<DirectoryEntry>> pickEntry(QList<DirectoryEntry> entries) override;
    void refresh();
    void loadValues();

    FaxCoverSheetLogic *m_logic = nullptr;
    QStackedWidget *m_stack = nullptr;
    QMap<QString, QLineEdit *> m_lines;
    QPlainTextEdit *m_body = nullptr;
    PlainLabel *m_bodyCounter = nullptr;
    PlainLabel *m_subjectCounter = nullptr;
    QMap<QString, PlainLabel *> m_errors;
    QPushButton *m_directory = nullptr;
    PlainLabel *m_noDocument = nullptr;
    QWidget *m_documentRow = nullptr;
    PlainLabel *m_documentName = nullptr;
    QPushButton *m_drop = nullptr;
    QPushButton *m_create = nullptr;
    QWidget *m_createBusy = nullptr;
};
