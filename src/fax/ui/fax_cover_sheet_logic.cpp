/*
 * Keeps the state of the fax cover sheet form and turns it into a request to the hub, leaving all
 * widget work to the view it is given. One static table describes the fields for both the form's
 * layout and the validation, and a second list fixes the order of the request. The values live in
 * one map by key, written by the user's typing, by the fetched defaults and by a pick from the
 * directory; the last two emit valuesChanged so that the widgets reload. create() runs validate()
 * and requestFields(), then either closes the form with the PDF or frees it for another try.
 */
#include "fax/ui/fax_cover_sheet_logic.h"

#include "base/task_util.h"

#include "core/log/debug_logger.h"
#include "fax/ui/fax_directory_pick.h"

const QList<FaxCoverSheetLogic::Field> &FaxCoverSheetLogic::fields()
{
    // Fields of one group must stay next to each other, because the screen writes a new heading
    // whenever the group differs from that of the field before.
    static const QList<Field> list{
        {QStringLiteral("to_company"), QStringLiteral("宛先"), QStringLiteral("会社名"), true, false},
        {QStringLiteral("to_fax"), QStringLiteral("宛先"), QStringLiteral("FAX 番号"), true, true},
        {QStringLiteral("to_department"), QStringLiteral("宛先"), QStringLiteral("部署"), false, false},
        {QStringLiteral("to_name"), QStringLiteral("宛先"), QStringLiteral("氏名"), false, false},
        {QStringLiteral("from_company"), QStringLiteral("差出人"), QStringLiteral("会社名"), true, false},
        {QStringLiteral("from_department"), QStringLiteral("差出人"), QStringLiteral("部署"), false, false},
        {QStringLiteral("from_name"), QStringLiteral("差出人"), QStringLiteral("氏名"), false, false},
        {QStringLiteral("from_tel"), QStringLiteral("差出人"), QStringLiteral("TEL"), false, true},
        {QStringLiteral("from_fax"), QStringLiteral("差出人"), QStringLiteral("FAX"), false, true},
        {QStringLiteral("subject"), QStringLiteral("内容"), QStringLiteral("件名"), true, false},
        {QStringLiteral("body"), QStringLiteral("内容"), QStringLiteral("本文"), false, false},
    };
    return list;
}

QString FaxCoverSheetLogic::spokenName(const Field &field)
{
    // The labels under "内容" occur once, so they stand alone: "件名", not "内容の件名".
    const bool party = field.group == QStringLiteral("宛先") || field.group == QStringLiteral("差出人");
    return party ? field.group + QStringLiteral("の") + field.label : field.label;
}

const QStringList &FaxCoverSheetLogic::sendOrder()
{
    // Differs from the screen order in one place: to_fax follows the recipient's name here but
    // stands second on the screen. A field added to fields() must be added here too, or
    // requestFields() leaves it out.
    static const QStringList keys{
        QStringLiteral("to_company"), QStringLiteral("to_department"), QStringLiteral("to_name"),
        QStringLiteral("to_fax"),     QStringLiteral("from_company"),  QStringLiteral("from_department"),
        QStringLiteral("from_name"),  QStringLiteral("from_tel"),      QStringLiteral("from_fax"),
        QStringLiteral("subject"),    QStringLiteral("body")};
    return keys;
}

// The form starts in its loading state and leaves it only through loadDefaults(), which the owner
// has to start. The view is a plain pointer and not owned.
FaxCoverSheetLogic::FaxCoverSheetLogic(std::optional<QByteArray> documentPdf, QString documentName,
                                       FaxCoverSheetView *view, QObject *parent)
    : QObject(parent), m_view(view), m_documentPdf(std::move(documentPdf)), m_documentName(std::move(documentName))
{}

QString FaxCoverSheetLogic::shownDocumentName() const
{
    return m_documentName.isEmpty() ? QStringLiteral("書類") : m_documentName;
}

QMap<QString, QString> FaxCoverSheetLogic::validate() const
{
    QMap<QString, QString> errors;
    for (const Field &field : fields()) {
        // Blanks alone count as missing, and a key that was never set reads as an empty string.
        if (field.required && m_values.value(field.key).trimmed().isEmpty()) {
            errors.insert(field.key, field.label + QStringLiteral("を入力してください"));
        }
    }
    return errors;
}

FaxCoverSheetFields FaxCoverSheetLogic::requestFields() const
{
    FaxCoverSheetFields out;
    // Optional fields left blank are sent as well, as empty strings, so the request has one entry
    // per key.
    for (const QString &key : sendOrder()) {
        const QString value = m_values.value(key);
        out.append({key, key == QLatin1String("body") ? value : value.trimmed()});
    }
    return out;
}

void FaxCoverSheetLogic::dropDocument()
{
    // create() has already handed the document to the request, so dropping it now would make the
    // form show something other than what is being made.
    if (m_creating) {
        return;
    }
    m_documentPdf.reset();
    m_documentName.clear();
    emit changed();
}

QCoro::Task<> FaxCoverSheetLogic::loadDefaults()
{
    const auto defaults = co_await tryWhileAlive(this, FaxCoverSheetApi::fetchDefaults());
    if (defaults) {
        m_values[QStringLiteral("from_company")] = defaults->company.value_or(QString());
        m_values[QStringLiteral("from_department")] = defaults->department.value_or(QString());
        m_values[QStringLiteral("from_name")] = defaults->name.value_or(QString());
        m_values[QStringLiteral("from_tel")] = defaults->tel.value_or(QString());
        m_values[QStringLiteral("from_fax")] = defaults->fax.value_or(QString());
        // The limits must be in place before valuesChanged, since the screen cuts texts and draws
        // its counters by them.
        m_subjectMax = defaults->subjectMax;
        m_bodyMax = defaults->bodyMax;
    } else {
        // The form opens empty with the usual limits; only the log tells.
        DebugLogger::instance().log(QStringLiteral("fax: 送付状の初期値を取得できませんでした: ")
                                    + errorText(defaults.error()));
    }
    // Reached after success and failure alike. valuesChanged goes first, so the edits are filled
    // before changed swaps the busy page for the form.
    m_loading = false;
    emit valuesChanged();
    emit changed();
}

QCoro::Task<> FaxCoverSheetLogic::create()
{
    if (m_creating) {
        co_return;
    }
    // Replaced on every attempt, so a message from an earlier try disappears once its field is
    // filled.
    m_errors = validate();
    if (!m_errors.isEmpty()) {
        emit changed();
        co_return;
    }
    // Set before the wait, so that a second call during the request stops at the check above.
    m_creating = true;
    emit changed();
    // An attached document with an empty name gives an empty string here, and only a missing
    // document gives none.
    const std::optional<QString> documentName =
        m_documentPdf ? std::optional<QString>(m_documentName) : std::optional<QString>();
    const auto pdf =
        co_await tryWhileAlive(this, FaxCoverSheetApi::create(requestFields(), m_documentPdf, m_documentName));
    if (pdf) {
        // The form goes away here; nothing of it is touched afterwards.
        m_view->closeWithResult(FaxCoverSheetResult{*pdf, documentName});
        co_return;
    }
    QString failure;
    // A refusal brings its own text for the user; other errors go to the log in detail and to the
    // user as a general sentence.
    if (const auto *refusal = errorAs<FaxSendException>(pdf.error())) {
        failure = refusal->message();
    } else {
        DebugLogger::instance().log(QStringLiteral("fax: 送付状の作成に失敗: ") + errorText(pdf.error()));
        failure = QStringLiteral("送付状を作成できませんでした。時間をおいて再度お試しください。");
    }
    m_creating = false;
    emit changed();
    m_view->showMessage(failure);
}

QCoro::Task<> FaxCoverSheetLogic::pickAddressee()
{
    const std::optional<DirectoryEntry> chosen = co_await whileAlive(this, chooseFaxEntry(this, m_view));
    if (!chosen) {
        co_return;
    }
    // The entry's name goes into the company and its subtitle into the department, while to_name
    // keeps what was typed. Absent values are written as empty, so no part of an earlier pick is
    // left in these three fields.
    m_values[QStringLiteral("to_company")] = chosen->name;
    m_values[QStringLiteral("to_department")] = chosen->subtitle.value_or(QString());
    m_values[QStringLiteral("to_fax")] = chosen->fax.value_or(QString());
    emit valuesChanged();
}
