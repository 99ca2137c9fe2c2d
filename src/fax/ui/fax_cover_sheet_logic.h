#pragma once

#include "fax/fax_api.h"
#include "fax/ui/fax_directory_pick.h"
#include "sip/directory/directory_entry.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What the cover-sheet form needs of its widgets.
class FaxCoverSheetView : public FaxDirectoryView {
public:
    virtual void closeWithResult(const FaxCoverSheetResult &result) = 0;
};

// The cover-sheet form without pixels.
class FaxCoverSheetLogic : public QObject {
    Q_OBJECT
public:
    struct Field {
        QString key;
        QString group; // the heading it stands under
        QString label;
        bool required = false;
        bool telephone = false;
    };
    // The fields in their order on the screen.
    static const QList<Field> &fields();
    // What a field is called when read on its own, away from its heading: the same labels stand
    // under both parties, so theirs say whose they are ("宛先の会社名", "差出人の会社名").
    static QString spokenName(const Field &field);
    // The keys in the order they are sent.
    static const QStringList &sendOrder();

    FaxCoverSheetLogic(std::optional<QByteArray> documentPdf, QString documentName, FaxCoverSheetView *view,
                       QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    bool creating() const { return m_creating; }
    int subjectMax() const { return m_subjectMax; }
    int bodyMax() const { return m_bodyMax; }
    bool hasDocument() const { return m_documentPdf.has_value(); }
    // The document's name as shown ("書類" for an empty one).
    QString shownDocumentName() const;

    QString value(const QString &key) const { return m_values.value(key); }
    void setValue(const QString &key, const QString &value) { m_values[key] = value; }
    // The message under each required field that is blank; empty when the form is valid.
    QMap<QString, QString> validate() const;
    const QMap<QString, QString> &fieldErrors() const { return m_errors; }
    // The fields as sent: trimmed, the body untrimmed.
    FaxCoverSheetFields requestFields() const;

    void dropDocument();
    QCoro::Task<> loadDefaults();
    QCoro::Task<> create();
    QCoro::Task<> pickAddressee();

signals:
    void changed();
    // Values were set from outside the fields (defaults, the directory).
    void valuesChanged();

private:
    FaxCoverSheetView *m_view;
    std::optional<QByteArray> m_documentPdf;
    QString m_documentName;
    bool m_loading = true;
    bool m_creating = false;
    int m_subjectMax = 60;
    int m_bodyMax = 400;
    QMap<QString, QString> m_values;
    QMap<QString, QString> m_errors;
};
