/*
 * Runs one sign-in attempt for the e-mail page: it trims the typed address, checks its form, asks
 * the account whether the user exists, then opens the code screen or handles an unknown address by
 * brand. The busy flag covers the attempt from the form check to its end and is announced by a
 * signal. Messages, dialogs and navigation go through the view, so no widget is touched here.
 */
#include "auth/ui/user_login_logic.h"

#include "auth/hub_account.h"
#include "base/task_util.h"
#include "core/brand/brand.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "platform/url_launcher.h"

#include <QRegularExpression>

UserLoginLogic::UserLoginLogic(HubAccount &account, UserLoginView *view, QObject *parent)
    : QObject(parent), m_account(account), m_view(view)
{}

bool UserLoginLogic::isEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

void UserLoginLogic::setBusy(bool busy)
{
    if (m_busy == busy) {
        return;
    }
    m_busy = busy;
    emit busyChanged(busy);
}

QCoro::Task<> UserLoginLogic::login()
{
    if (m_busy) {
        co_return;
    }
    const QString identifier = m_email.trimmed();
    if (identifier.isEmpty()) {
        m_view->showMessage(QStringLiteral("メールアドレスを入力してください。"));
        co_return;
    }
    // Set before the form check, so a malformed address switches the flag on and off again, while
    // an empty one returns earlier without touching it.
    setBusy(true);
    if (!isEmail(identifier)) {
        m_view->showMessage(QStringLiteral("メールアドレスでログインしてください。"));
        setBusy(false);
        co_return;
    }
    try {
        const bool exists = co_await whileAlive(this, m_account.userExists(identifier));
        if (!exists) {
            if (Brand::isFernio()) {
                co_await whileAlive(this, promptWebSignUp());
            } else {
                m_view->showMessage(
                    QStringLiteral("このアカウントはご利用いただけません。組織の管理者にお問い合わせください。"));
            }
        } else {
            // The code screen gets the address as typed; only the existence query is lower-cased.
            const std::optional<bool> verified = co_await whileAlive(this, m_view->openOtpScreen(identifier));
            // False and none both fall through to the reset below, and the stored address stays
            // for another try.
            if (verified == true) {
                // Closing the page ends the screen and this logic with it: nothing may follow.
                setBusy(false);
                m_view->closeWithResult(true);
                co_return;
            }
        }
    } catch (const std::exception &e) {
        m_view->showMessage(QStringLiteral("エラー: ") + userFacingError(e));
    }
    setBusy(false);
}

QCoro::Task<> UserLoginLogic::promptWebSignUp()
{
    const std::optional<bool> chosen = co_await whileAlive(this, m_view->promptWebSignUp());
    if (chosen != true) {
        co_return;
    }
    const QString url = Brand::webSignUpUrl();
    // Stays false whether open() reports failure or throws, so one message covers both and shows
    // the address to enter by hand.
    bool opened = false;
    try {
        opened = UrlLauncher::open(QUrl(url));
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("web signup link failed: ") + url, e);
    }
    if (!opened) {
        m_view->showMessage(QStringLiteral("ブラウザを開けませんでした。") + url);
    }
}
