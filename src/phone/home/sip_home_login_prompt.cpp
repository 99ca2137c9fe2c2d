/*
 * Builds the sign-in prompt as two rows in a frame: icon, text and close button above, text
 * buttons below. The constructor does the whole job; later clicks go to the phone logic, except
 * the usage guide, which opens its address directly. Closing does not hide the frame here: whether
 * the prompt is shown is answered by SipHomePresenter::showsLoginPrompt().
 */
#include "phone/home/sip_home_login_prompt.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand_terms.h"
#include "phone/home/sip_home_logic.h"
#include "phone/home/sip_home_status_row.h"
#include "platform/url_launcher.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

SipHomeLoginPrompt::SipHomeLoginPrompt(SipHomeLogic *logic, QWidget *parent) : QFrame(parent), m_logic(logic)
{
    setObjectName(QStringLiteral("loginPrompt"));
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(12, 8, 8, 6);
    lines->setSpacing(2);
    // Made without a parent; addLayout() further down hands it to the column, which then owns it.
    auto *first = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(appIconPixmap(AppIcon::AccountCircle, PhoneColors::darkBlue, 20, devicePixelRatioF()));
    first->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new PlainLabel(BrandTerms::current().productName
                                    + QStringLiteral(" にログインするとチャットや端末間の同期が使えます"),
                                PlainLabel::Wrap::WordWrap, this);
    text->setObjectName(QStringLiteral("loginPromptText"));
    // The stretch of 1 gives the text the width that the icon and the close button leave.
    first->addWidget(text, 1);
    auto *close = makeHeaderButton(appIcon(AppIcon::Close, PhoneColors::grey, 18), QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("loginPromptClose"));
    // The getting-started card beside it has a close button too: each says what it closes.
    close->setAccessibleName(QStringLiteral("閉じる: ログインの案内"));
    connect(close, &QToolButton::clicked, this, [this] { m_logic->dismissLoginPrompt(); });
    first->addWidget(close, 0, Qt::AlignTop);
    lines->addLayout(first);
    auto *second = new QHBoxLayout;
    auto *login = makeButton(QStringLiteral("ログイン"), ButtonKind::Text, this);
    login->setObjectName(QStringLiteral("loginPromptLogin"));
    // Reached with Tab; a click leaves the focus on the dial pad.
    login->setFocusPolicy(Qt::TabFocus);
    // openUserLogin() returns a coroutine task and a click handler cannot await it, so
    // fireAndForget() takes it over under the given label.
    connect(login, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openUserLogin), m_logic->openUserLogin()); });
    second->addWidget(login);
    // The stretch keeps the login button at the leading edge and pushes a guide button to the far
    // one.
    second->addStretch(1);
    if (const auto guide = AppVariant::usageGuideUrl()) {
        auto *how = makeButton(QStringLiteral("使い方"), ButtonKind::Text, this);
        how->setFocusPolicy(Qt::TabFocus);
        // Copied into the handler by value, because the optional ends with this block and the
        // click comes later.
        const QString url = *guide;
        connect(how, &QPushButton::clicked, this, [url] { UrlLauncher::open(QUrl(url)); });
        second->addWidget(how);
    }
    lines->addLayout(second);
}
