/*
 * Drives the sending of one PDF as a fax from a room, apart from any widgets. loadSender() has to
 * run first: it ends the loading state and learns whether the room can send, and until then send()
 * goes no further. The destination is typed or taken from the directory, and send() checks it
 * before the document goes to the hub. A finished cover sheet replaces the whole screen instead of
 * changing this object.
 */
#include "fax/ui/fax_send_logic.h"

#include "base/outside_number.h"
#include "base/task_util.h"

#include "core/errors/user_facing_error.h"
#include "fax/ui/fax_directory_pick.h"

FaxSendLogic::FaxSendLogic(FaxSendSettings settings, FaxSendView *view, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_view(view)
{}

bool FaxSendLogic::isCoverSheet() const
{
    // A name containing "送付状" is enough even without the flag; the screen then hides its button
    // for adding a cover sheet.
    return m_settings.isCoverSheet || m_settings.documentName.contains(QStringLiteral("送付状"));
}

QString FaxSendLogic::messageFor(const FaxSendException &error)
{
    const QString &message = error.message();
    // The default text says nothing specific, so the code is consulted in its place: the default
    // with "over_cap" gives the page limit text, while any other message wins over the code.
    if (!message.isEmpty() && message != FaxSendApi::defaultSendFailure) {
        return message;
    }
    const QString code = error.code().value_or(QString());
    if (code == QLatin1String("subscription_inactive")) {
        return QStringLiteral("FAX 送信は現在ご利用いただけません。組織の管理者にご確認ください。");
    }
    if (code == QLatin1String("over_cap")) {
        return QStringLiteral("今月の FAX 送信ページが上限に達しているため送信できません。");
    }
    if (code == QLatin1String("quota_exceeded")) {
        return QStringLiteral("今月の送信ページ枠を超えるため送信できません。");
    }
    // An empty message from the hub still tells the user that the send failed.
    return message.isEmpty() ? FaxSendApi::defaultSendFailure : message;
}

QCoro::Task<> FaxSendLogic::loadSender()
{
    const auto sender = co_await tryWhileAlive(this, FaxSendApi::fetchRoomSender(m_settings.roomId));
    m_loading = false;
    if (sender) {
        m_sender = *sender;
        // The request succeeded even when the room cannot send; the sender is kept and the reason
        // is shown as an error text.
        m_error = sender->canSend ? std::nullopt : std::optional<QString>(noFaxNumberText);
    } else if (const auto *refusal = errorAs<FaxSendException>(sender.error())) {
        m_error = refusal->message();
    } else {
        m_error = userFacingError(sender.error(), QStringLiteral("fax.sender"));
    }
    emit changed();
}

QCoro::Task<> FaxSendLogic::send()
{
    if (m_sending) {
        co_return;
    }
    const QString number = m_destination.trimmed();
    if (!isOutsideNumber(number)) {
        m_view->showMessage(QStringLiteral("0 から始まる電話番号を入力してください"));
        co_return;
    }
    if (!showsDestination()) {
        co_return;
    }
    // Set before the wait, so that pressing Enter or the button again stops at the first check.
    m_sending = true;
    emit changed();
    const auto sent = co_await tryWhileAlive(
        this, FaxSendApi::sendFax(m_settings.roomId, number, m_settings.pdfBytes, m_settings.documentName));
    if (sent) {
        // m_sending stays set on success, because the screen closes and must not offer the send
        // again.
        m_view->closeWithMessage(QStringLiteral("FAX を送信しました"));
        co_return;
    }
    const auto *refusal = errorAs<FaxSendException>(sent.error());
    const QString failure = refusal ? messageFor(*refusal) : userFacingError(sent.error(), QStringLiteral("fax.send"));
    m_sending = false;
    emit changed();
    m_view->showMessage(failure);
}

QCoro::Task<> FaxSendLogic::pickFromDirectory()
{
    const std::optional<DirectoryEntry> chosen = co_await whileAlive(this, chooseFaxEntry(this, m_view));
    if (!chosen) {
        co_return;
    }
    // Keeps ASCII digits only: "03-0000-0000" becomes "0300000000". Full-width digits are dropped,
    // not converted.
    QString digits;
    for (const QChar c : chosen->fax.value_or(QString())) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
        }
    }
    m_destination = digits;
    emit destinationChanged(digits);
}

QCoro::Task<> FaxSendLogic::createCoverSheet()
{
    const std::optional<FaxCoverSheetResult> result =
        co_await whileAlive(this, m_view->openCoverSheet(m_settings.pdfBytes, m_settings.documentName));
    if (!result) {
        co_return;
    }
    // This screen goes away here; nothing of it is touched afterwards.
    m_view->replaceWithCoverSheet(*result);
}
