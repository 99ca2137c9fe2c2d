/*
 * Builds the e-mail page and carries out what its sign-in logic asks of a screen. Text changes
 * feed the logic, the button or the enter key starts an attempt, and the logic's busy signal comes
 * back to swap the button's label for a spinner. During the attempt the logic calls back for
 * messages, the sign-up dialog, the code page and the closing with a result; the last two need a
 * navigator around this widget.
 */
#include "auth/ui/user_login_screen.h"

#include "auth/ui/auth_widgets.h"
#include "auth/ui/user_otp_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/button_spinner.h"
#include "ui/widgets/decode_pixels_for.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int columnWidth = 480;
constexpr int logoSize = 80;

QLabel *makeLogo(QWidget *parent)
{
    auto *logo = new QLabel(parent);
    logo->setObjectName(QStringLiteral("loginLogo"));
    logo->setFixedSize(logoSize, logoSize);
    logo->setAlignment(Qt::AlignCenter);
    const qreal ratio = parent->devicePixelRatioF();
    if (Brand::isFernio()) {
        logo->setPixmap(appIconPixmap(AppIcon::Sparkle, QColor::fromRgba(ThemeColors::primary), logoSize, ratio));
    } else {
        QImageReader reader(QStringLiteral(":/assets/icon/app_icon_corvadial.png"));
        // The image is decoded at the pixel count needed, and the ratio is then derived from that
        // same count, so the logo keeps its logical size of 80: 160 pixels give a ratio of 160 /
        // 80 = 2.0. A failed read leaves the label empty but still 80 by 80.
        const int pixels = decodePixelsFor(parent, logoSize);
        reader.setScaledSize(QSize(pixels, pixels));
        QPixmap pixmap = QPixmap::fromImage(reader.read());
        pixmap.setDevicePixelRatio(static_cast<qreal>(pixels) / logoSize);
        logo->setPixmap(pixmap);
    }
    return logo;
}
} // namespace

UserLoginScreen::UserLoginScreen(HubAccount &account, std::function<void()> onEnterKioskSetup, QWidget *parent)
    : QWidget(parent), m_account(account), m_onKioskSetup(std::move(onEnterKioskSetup))
{
    setObjectName(QStringLiteral("userLoginScreen"));
    // The first "this" is the view the logic calls back, the second is the parent that deletes the
    // logic together with the page.
    m_logic = new UserLoginLogic(account, this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("ログイン"), this));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("loginScroll"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("loginContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);

    auto *column = new QWidget(content);
    column->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(makeLogo(column), 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto *name = new PlainLabel(AppVariant::displayName(), TextStyle::Display, PlainLabel::Wrap::NoWrap, column);
    name->setObjectName(QStringLiteral("loginAppName"));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    layout->addSpacing(8);

    auto *lead = new PlainLabel(QStringLiteral("メールアドレスでログイン"), TextStyle::BodyMedium,
                                PlainLabel::Wrap::WordWrap, column);
    lead->setObjectName(QStringLiteral("loginLead"));
    lead->setAlignment(Qt::AlignCenter);
    layout->addWidget(lead);
    layout->addSpacing(28);

    m_email = new QLineEdit(column);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    m_email->setPlaceholderText(QStringLiteral("メールアドレス"));
    m_email->setAccessibleName(QStringLiteral("メールアドレス"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    Accessibility::addFieldIcon(m_email, appIcon(AppIcon::Person, QColor::fromRgba(ThemeColors::softText), 20));
    // The logic keeps its own copy of the text as typed, so login() reads the address from there
    // and trims it itself.
    connect(m_email, &QLineEdit::textChanged, m_logic, &UserLoginLogic::setEmail);
    layout->addWidget(m_email);
    layout->addSpacing(20);

    m_next = makeButton(QStringLiteral("次へ"), ButtonKind::Filled, column);
    m_next->setObjectName(QStringLiteral("loginNext"));
    // Read as "次へ" also while its text gives way to the busy ring.
    m_next->setAccessibleName(QStringLiteral("次へ"));
    m_next->setMinimumHeight(52);
    m_spinner = new ButtonSpinner(m_next, 22, QColor::fromRgba(ThemeColors::onPrimary));
    m_spinner->hide();
    layout->addWidget(m_next);

    // Enter in the field still fires while the button is disabled during an attempt, so the busy
    // test is what stops that path from launching a second task. The guarded pointer covers a
    // logic that is already gone.
    QPointer<UserLoginLogic> logic(m_logic);
    auto start = [logic] {
        if (logic && !logic->busy()) {
            fireAndForget(TASK_LABEL(UserLoginLogic::login), logic->login());
        }
    };
    connect(m_next, &QPushButton::clicked, this, start);
    connect(m_email, &QLineEdit::returnPressed, this, start);

    // An empty std::function tests as false; the gap and the button then both drop out and the
    // column ends with the next button.
    if (m_onKioskSetup) {
        layout->addSpacing(20);
        m_kiosk = makeButton(QStringLiteral("据え置き設定"), ButtonKind::Text, column);
        m_kiosk->setObjectName(QStringLiteral("loginKioskSetup"));
        m_kiosk->setIcon(appIcon(AppIcon::Tv, QColor::fromRgba(ThemeColors::primary), 18));
        m_kiosk->setIconSize(QSize(18, 18));
        connect(m_kiosk, &QPushButton::clicked, this, [this] {
            if (m_onKioskSetup) {
                m_onKioskSetup();
            }
        });
        layout->addWidget(m_kiosk, 0, Qt::AlignHCenter);
    }

    // The factors 1:100:1 give the column nearly all the width until it reaches its maximum of
    // 480; beyond that the spare width goes to both sides equally and centres it. Vertically the
    // spare height is split 1:2, so 300 spare units put 100 above the column and 200 below.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    contentLayout->addStretch(1);
    contentLayout->addLayout(row);
    contentLayout->addStretch(2);
    preparePageScroll(scroll, content);
    outer->addWidget(scroll, 1);

    // No first call is needed: the logic starts idle, which matches the enabled button with its
    // label and the hidden spinner set up above.
    connect(m_logic, &UserLoginLogic::busyChanged, this, &UserLoginScreen::updateBusy);
}

void UserLoginScreen::updateBusy(bool busy)
{
    // Disabling the button blocks clicks only; the address field stays editable, and an attempt
    // already running works on the copy it took at its start.
    m_next->setEnabled(!busy);
    m_next->setText(busy ? QString() : QStringLiteral("次へ"));
    m_spinner->setVisible(busy);
}

void UserLoginScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void UserLoginScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<std::optional<bool>> UserLoginScreen::promptWebSignUp()
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("webSignUpDialog"));
    dialog->setTitle(QStringLiteral("アカウントが見つかりません"));
    dialog->setText(QStringLiteral("新規登録するか、組織の管理者にお問い合わせください。"));
    // The ids returned by addButton() are what the dialog's answer is compared with; an answer
    // that matches neither button becomes none.
    const int close = dialog->addButton(QStringLiteral("閉じる"));
    const int signUp = dialog->addButton(QStringLiteral("新規登録"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(signUp);
    const int chosen = co_await dialog->showIn(this);
    if (chosen == signUp) {
        co_return true;
    }
    if (chosen == close) {
        co_return false;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> UserLoginScreen::openOtpScreen(const QString &identifier)
{
    Navigator *navigator = Navigator::of(this);
    // Without a navigator there is nowhere to push the code page. None makes login() end its
    // attempt without a message, since it acts on true alone.
    if (!navigator) {
        co_return std::nullopt;
    }
    // Waits until the code page yields its result. That page pops an invalid variant when it has
    // no result, and this must be tested before toBool(), which would turn it into a plain false.
    const QVariant result =
        co_await navigator->push(new UserOtpScreen(identifier, m_account), UserOtpScreen::routeName);
    if (!result.isValid()) {
        co_return std::nullopt;
    }
    co_return result.toBool();
}

// Comparing with the top page also keeps a page lying above this one from being popped in its
// place.
void UserLoginScreen::closeWithResult(bool result)
{
    Navigator *navigator = Navigator::of(this);
    // Only a page of its own closes; as the shell's content there is nothing to go back to.
    if (navigator && navigator->topPage() == this && navigator->canPop()) {
        navigator->pop(result);
    }
}
