/*
 * Holds the typed code, derives what each box shows from it, and sends and checks codes through
 * the account. Field text enters through onOtpChanged, is normalised and stored, and a signal then
 * tells listeners to read the box texts and states again. Checking a code is guarded by the busy
 * flag, while the first send and a resend leave that flag alone.
 */
#include "auth/ui/user_otp_logic.h"

#include "auth/hub_account.h"
#include "base/task_util.h"
#include "core/errors/user_facing_error.h"

#include <QRegularExpression>

UserOtpLogic::UserOtpLogic(QString identifier, HubAccount &account, UserOtpView *view, QObject *parent)
    : QObject(parent), m_identifier(std::move(identifier)), m_account(account), m_view(view)
{}

void UserOtpLogic::start() { fireAndForget(TASK_LABEL(UserOtpLogic::sendFirst), sendFirst()); }

QCoro::Task<> UserOtpLogic::sendFirst()
{
    try {
        co_await whileAlive(this, m_account.sendOtp(m_identifier));
    } catch (const std::exception &e) {
        m_view->showMessage(userFacingError(e));
        // Comes last, because the page and this logic may be gone once the screen closes.
        m_view->closeScreen(std::nullopt);
    }
}

QString UserOtpLogic::normalized(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    // Blanks go before the cut: "12 34 567" becomes "1234567" and then "123456", whereas cutting
    // first would leave only "1234".
    out.remove(blanks);
    return out.left(codeLength);
}

QString UserOtpLogic::onOtpChanged(const QString &text)
{
    QString next = normalized(text);
    // A change that normalises to the stored code emits nothing, but the cleaned text is still
    // returned so the field can be corrected.
    if (next != m_text) {
        m_text = next;
        emit otpChanged();
    }
    return next;
}

QString UserOtpLogic::boxText(int index) const
{
    const QString code = otp();
    return index >= 0 && index < code.size() ? QString(code.at(index)) : QString();
}

// Two characters give box 2, the next to fill; six give min(6, 5) = 5, so the last box stays
// active when the code is full.
int UserOtpLogic::activeBox() const { return std::min<int>(static_cast<int>(otp().size()), codeLength - 1); }

UserOtpLogic::BoxState UserOtpLogic::boxState(int index) const
{
    if (index == activeBox()) {
        return BoxState::active;
    }
    return boxText(index).isEmpty() ? BoxState::empty : BoxState::filled;
}

void UserOtpLogic::setBusy(bool busy)
{
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    emit busyChanged(busy);
}

QCoro::Task<> UserOtpLogic::verify()
{
    if (m_busy) {
        co_return;
    }
    const QString code = otp();
    if (code.size() != codeLength) {
        m_view->showMessage(QStringLiteral("6桁の認証コードを入力してください"));
        co_return;
    }
    setBusy(true);
    bool verified = false;
    try {
        verified = co_await whileAlive(this, m_account.verifyOtp(m_identifier, code));
    } catch (const std::exception &e) {
        setBusy(false);
        m_view->showMessage(QStringLiteral("認証失敗: ") + userFacingError(e));
        co_return;
    }
    // Cleared before closeScreen(), after which this object may no longer exist.
    setBusy(false);
    if (verified) {
        m_view->closeScreen(true);
    } else {
        m_view->showMessage(QStringLiteral("認証コードが違います"));
    }
}

QCoro::Task<> UserOtpLogic::resend()
{
    try {
        co_await whileAlive(this, m_account.sendOtp(m_identifier));
    } catch (const std::exception &e) {
        m_view->showMessage(QStringLiteral("送信失敗: ") + userFacingError(e));
        co_return;
    }
    m_view->showMessage(QStringLiteral("認証コードを送信しました"));
}
