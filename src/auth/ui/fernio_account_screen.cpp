#include "auth/ui/fernio_account_screen.h"

#include "auth/auth_service.h"
#include "auth/ui/auth_widgets.h"
#include "auth/ui/user_login_screen.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/brand/brand_terms.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "feedback/ui/feedback_history_screen.h"
#include "feedback/ui/feedback_screen.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int columnWidth = 480;
constexpr int nameMaxLength = 30;

using ThemePaint::primary;
using ThemePaint::secondary;
using ThemePaint::softText;
const QColor grey = QColor::fromRgba(KitColors::muted);
const QColor green = QColor::fromRgba(StateColors::success);

PlainLabel *label(const QString &text, TextStyle style, TextTone tone, QWidget *parent,
                  PlainLabel::Wrap wrap = PlainLabel::Wrap::NoWrap)
{
    auto *l = new PlainLabel(text, style, wrap, parent);
    if (tone != TextTone::Default) {
        l->setTextTone(tone);
    }
    return l;
}

ElidedLabel *elided(const QString &text, TextStyle style, TextTone tone, QWidget *parent)
{
    auto *l = new ElidedLabel(text, parent);
    setTextStyle(l, style);
    if (tone != TextTone::Default) {
        setTextTone(l, tone);
    }
    return l;
}

// A flat button that holds its own row of widgets (icon, texts, trailing marks).
QPushButton *rowButton(QWidget *parent, const QString &objectName)
{
    auto *button = new LayoutButton(parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    setButtonKind(button, ButtonKind::Row);
    // Read as one button: the icon, texts and badge inside are its picture.
    Accessibility::describe(button, QAccessible::Button, QString());
    Accessibility::setLeaf(button);
    return button;
}

void passClicks(QWidget *widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

// A text button whose leading icon can be replaced by a progress ring.
QPushButton *iconTextButton(QWidget *parent, const QString &objectName, AppIcon icon, const QString &text,
                            const QColor &color, TextTone tone, bool busy)
{
    QPushButton *button = rowButton(parent, objectName);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(12, 8, 14, 8);
    row->setSpacing(8);
    QWidget *lead = busy ? static_cast<QWidget *>(new ProgressRing(18, color, button))
                         : static_cast<QWidget *>(makeIconLabel(icon, color, 18, button));
    lead->setObjectName(busy ? objectName + QStringLiteral("Progress") : objectName + QStringLiteral("Icon"));
    passClicks(lead);
    row->addWidget(lead);
    PlainLabel *caption = label(text, TextStyle::BodyStrong, tone, button);
    passClicks(caption);
    row->addWidget(caption);
    button->setEnabled(!busy);
    button->setAccessibleName(text);
    return button;
}

QPixmap signedOutAvatar(int size, qreal ratio)
{
    const int side = std::max(1, qRound(size * ratio));
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEC, 0xE7, 0xDD));
    p.drawEllipse(QRectF(0, 0, side, side));
    const int inner = side * 6 / 10;
    p.drawPixmap((side - inner) / 2, (side - inner) / 2, appIconPixmap(AppIcon::PersonOutline, grey, inner, 1.0));
    p.end();
    out.setDevicePixelRatio(ratio);
    return out;
}
} // namespace

// ---- avatar slot ---------------------------------------------------------------------------------

AccountAvatarSlot::AccountAvatarSlot(QWidget *parent) : ActionArea(parent)
{
    setObjectName(QStringLiteral("accountAvatar"));
    setFixedSize(avatarSize + 4, avatarSize + 4);
    setFocusRadius((avatarSize + 4) / 2.0);
    m_avatar = new CircleAvatar(avatarSize, this);
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->move(0, 0);
    connect(this, &QAbstractButton::clicked, this, &AccountAvatarSlot::pressed);
}

void AccountAvatarSlot::setOverlay(bool signedIn, bool uploading)
{
    delete m_overlay;
    m_overlay = nullptr;
    const bool pressable = signedIn && !uploading;
    setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Only a signed-in user with no upload running can change the picture: then it is a button.
    setFocusPolicy(pressable ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleText(pressable   ? QStringLiteral("アバターを変更")
                      : uploading ? QStringLiteral("アバターを更新中")
                                  : QStringLiteral("アバター"),
                      pressable ? QAccessible::Button : QAccessible::Graphic);
    if (uploading) {
        auto *ring = new ProgressRing(22, primary(), this);
        ring->setObjectName(QStringLiteral("accountAvatarProgress"));
        ring->move((avatarSize - 22) / 2, (avatarSize - 22) / 2);
        m_overlay = ring;
    } else if (signedIn) {
        auto *badge = new QLabel(this);
        badge->setObjectName(QStringLiteral("accountCameraBadge"));
        badge->setFixedSize(20, 20);
        badge->setAlignment(Qt::AlignCenter);
        badge->setPixmap(appIconPixmap(AppIcon::Camera, Qt::white, 11, devicePixelRatioF()));
        badge->move(width() - 20, height() - 20);
        m_overlay = badge;
    }
    if (m_overlay) {
        m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_overlay->show();
    }
}

// ---- the page ------------------------------------------------------------------------------------

FernioAccountScreen::FernioAccountScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fernioAccountScreen"));
    m_logic = new FernioAccountLogic(this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(BrandTerms::current().userLabel, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("accountScroll"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("accountContent"));
    m_contentRow = new QHBoxLayout(content);
    m_contentRow->setContentsMargins(16, 12, 16, 24);
    m_contentRow->addStretch(1);
    m_contentRow->addStretch(1);
    preparePageScroll(m_scroll, content);
    outer->addWidget(m_scroll, 1);

    m_avatarSlot = new AccountAvatarSlot(this);
    m_avatarSlot->hide();
    connect(m_avatarSlot, &AccountAvatarSlot::pressed, this, [this] {
        if (m_logic->canChangeAvatar()) {
            fireAndForget(TASK_LABEL(FernioAccountLogic::changeAvatar), m_logic->changeAvatar());
        }
    });

    connect(m_logic, &FernioAccountLogic::changed, this, &FernioAccountScreen::rebuild);
    rebuild();
    m_logic->open();
}

void FernioAccountScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void FernioAccountScreen::rebuild()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The avatar keeps its picture across rebuilds.
    m_avatarSlot->setParent(this);
    m_avatarSlot->hide();
    if (m_column) {
        // A widget of the old column may be the one whose signal led here: let it finish first.
        QWidget *old = m_column;
        m_contentRow->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }

    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("accountColumn"));
    column->setMaximumWidth(columnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(buildProfileCard());
    if (m_logic->signedIn()) {
        layout->addWidget(buildMembershipSection());
    }
    if (QWidget *links = buildLinksCard()) {
        layout->addWidget(links);
    }
    layout->addWidget(buildWindowCard());
    layout->addWidget(buildFooter());
    if (m_logic->signedIn()) {
        layout->addWidget(buildDeletionSection());
    }
    layout->addStretch(1);
    m_contentRow->insertWidget(1, column, 100);
    m_column = column;

    QPointer<QScrollArea> scroll(m_scroll);
    QTimer::singleShot(0, this, [scroll, scrolled] {
        if (scroll) {
            scroll->verticalScrollBar()->setValue(scrolled);
        }
    });
}

QWidget *FernioAccountScreen::buildProfileCard()
{
    const bool signedIn = m_logic->signedIn();
    QFrame *card = makeCard(nullptr, QStringLiteral("accountProfileCard"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 12, 16);
    row->setSpacing(14);

    QPixmap fallback =
        signedIn ? appIconPixmap(AppIcon::AccountCircle, primary(), AccountAvatarSlot::avatarSize, devicePixelRatioF())
                 : signedOutAvatar(AccountAvatarSlot::avatarSize, devicePixelRatioF());
    m_avatarSlot->avatar()->setSource(m_logic->avatarUrl(), fallback);
    m_avatarSlot->setOverlay(signedIn, m_logic->uploading());
    m_avatarSlot->setParent(card);
    m_avatarSlot->show();
    row->addWidget(m_avatarSlot, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    ElidedLabel *name = elided(m_logic->nameLine(), TextStyle::Heading, TextTone::Default, card);
    name->setObjectName(QStringLiteral("accountName"));
    // The edit button follows the name; a long name gives way and is cut.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    nameRow->addWidget(name);
    if (signedIn) {
        auto *edit = new QPushButton(card);
        edit->setObjectName(QStringLiteral("accountEditName"));
        edit->setToolTip(QStringLiteral("名前を編集"));
        edit->setAccessibleName(QStringLiteral("名前を編集"));
        edit->setCursor(Qt::PointingHandCursor);
        edit->setIcon(appIcon(AppIcon::Edit, softText(), 16));
        edit->setIconSize(QSize(16, 16));
        edit->setFixedSize(28, 28);
        setButtonKind(edit, ButtonKind::Icon);
        connect(edit, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::editName), m_logic->editName()); });
        nameRow->addWidget(edit);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);

    PlainLabel *status =
        label(m_logic->statusLine(), TextStyle::Small,
              m_logic->needsSignIn() ? TextTone::Danger : (signedIn ? TextTone::Primary : TextTone::Soft), card);
    status->setObjectName(QStringLiteral("accountStatus"));
    texts->addWidget(status);

    if (const auto email = m_logic->emailLine()) {
        auto *mailRow = new QHBoxLayout;
        mailRow->setSpacing(6);
        mailRow->addWidget(makeIconLabel(AppIcon::Mail, softText(), 14, card));
        ElidedLabel *mail = elided(*email, TextStyle::Small, TextTone::Soft, card);
        mail->setObjectName(QStringLiteral("accountEmail"));
        mailRow->addWidget(mail, 1);
        texts->addLayout(mailRow);
    }

    if (const auto pbx = m_logic->pbxLine()) {
        QColor color = pbx->badge == PbxExtensionBadge::registered ? primary()
                       : pbx->badge == PbxExtensionBadge::onDemand ? grey
                                                                   : secondary();
        const AppIcon icon = pbx->badge == PbxExtensionBadge::registered ? AppIcon::CheckCircle
                             : pbx->badge == PbxExtensionBadge::onDemand ? AppIcon::Schedule
                                                                         : AppIcon::Cancel;
        auto *pbxRow = new QHBoxLayout;
        pbxRow->setSpacing(6);
        pbxRow->addWidget(makeIconLabel(AppIcon::Dialpad, softText(), 14, card));
        ElidedLabel *user = elided(pbx->username, TextStyle::Small, TextTone::Strong, card);
        user->setObjectName(QStringLiteral("accountPbxUser"));
        pbxRow->addWidget(user, 0);
        QLabel *statusIcon = makeIconLabel(icon, color, 16, card);
        statusIcon->setObjectName(QStringLiteral("accountPbxStatusIcon"));
        statusIcon->setToolTip(pbx->text);
        statusIcon->setAccessibleName(pbx->text);
        pbxRow->addWidget(statusIcon);
        pbxRow->addStretch(1);
        texts->addLayout(pbxRow);
        if (pbx->channelPath) {
            auto *channelRow = new QHBoxLayout;
            channelRow->setSpacing(6);
            channelRow->addWidget(makeIconLabel(icon, color, 14, card));
            const TextTone tone = pbx->badge == PbxExtensionBadge::registered ? TextTone::Primary
                                  : pbx->badge == PbxExtensionBadge::onDemand ? TextTone::Muted
                                                                              : TextTone::Danger;
            PlainLabel *text = label(pbx->text, TextStyle::CaptionStrong, tone, card);
            text->setObjectName(QStringLiteral("accountPbxStatusText"));
            channelRow->addWidget(text);
            channelRow->addStretch(1);
            texts->addLayout(channelRow);
        }
    }
    row->addLayout(texts, 1);

    const auto makeLogin = [this, card] {
        QPushButton *login = makeButton(QStringLiteral("ログイン"), ButtonKind::Filled, card);
        login->setObjectName(QStringLiteral("accountLogin"));
        setButtonKind(login, ButtonKind::Compact);
        connect(login, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::openUserLogin), m_logic->openUserLogin()); });
        return login;
    };
    if (signedIn) {
        QPushButton *logout = makeButton(QStringLiteral("ログアウト"), ButtonKind::Text, card);
        logout->setObjectName(QStringLiteral("accountLogout"));
        setDestructive(logout, true);
        logout->setEnabled(!m_logic->loggingOut());
        connect(logout, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::logout), m_logic->logout()); });
        if (m_logic->needsSignIn()) {
            // The sign-in again first; signing out stays possible below it.
            auto *actions = new QVBoxLayout;
            actions->setSpacing(4);
            actions->addWidget(makeLogin(), 0, Qt::AlignRight);
            actions->addWidget(logout, 0, Qt::AlignRight);
            row->addLayout(actions);
        } else {
            row->addWidget(logout, 0, Qt::AlignVCenter);
        }
    } else {
        row->addWidget(makeLogin(), 0, Qt::AlignVCenter);
    }
    return card;
}

QWidget *FernioAccountScreen::buildMembershipSection()
{
    QFrame *card = makeCard(nullptr, QStringLiteral("accountMembershipCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    switch (m_logic->membershipPhase()) {
    case FernioAccountLogic::MembershipPhase::none:
    case FernioAccountLogic::MembershipPhase::pending: {
        auto *ring = new ProgressRing(22, primary(), card);
        ring->setObjectName(QStringLiteral("accountMembershipProgress"));
        layout->addWidget(ring, 0, Qt::AlignHCenter);
        break;
    }
    case FernioAccountLogic::MembershipPhase::failed: {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(makeIconLabel(AppIcon::ErrorOutline, secondary(), 20, card));
        PlainLabel *text = label(QStringLiteral("組織の情報を取得できませんでした"), TextStyle::Body, TextTone::Default,
                                 card, PlainLabel::Wrap::WordWrap);
        text->setObjectName(QStringLiteral("accountMembershipError"));
        row->addWidget(text, 1);
        // A retry cannot work while the hub refuses the sign-in; the profile card offers the
        // sign-in instead.
        if (!m_logic->needsSignIn()) {
            QPushButton *retry = makeButton(QStringLiteral("再試行"), ButtonKind::Text, card);
            retry->setObjectName(QStringLiteral("accountMembershipRetry"));
            connect(retry, &QPushButton::clicked, this, [this] { m_logic->refreshMembership(); });
            row->addWidget(retry);
        }
        layout->addLayout(row);
        break;
    }
    case FernioAccountLogic::MembershipPhase::done: {
        const auto rows = m_logic->membershipRows();
        auto addRow = [&](const QString &title, const QString &value, const QString &objectName) {
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            PlainLabel *key = label(title, TextStyle::Small, TextTone::Default, card);
            key->setMinimumWidth(110);
            row->addWidget(key);
            ElidedLabel *shown = elided(value, TextStyle::BodyStrong, TextTone::Default, card);
            shown->setObjectName(objectName);
            row->addWidget(shown, 1);
            layout->addLayout(row);
        };
        addRow(QStringLiteral("組織"), rows ? rows->organization : QString(), QStringLiteral("accountOrganization"));
        if (rows && rows->group) {
            layout->addWidget(makeRowDivider(card));
            addRow(QStringLiteral("ユーザーグループ"), *rows->group, QStringLiteral("accountUserGroup"));
        }
        break;
    }
    }
    return card;
}

QWidget *FernioAccountScreen::buildLinksCard()
{
    const auto rows = m_logic->linkRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    QFrame *card = makeCard(nullptr, QStringLiteral("accountLinksCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    bool first = true;
    for (const auto row : rows) {
        if (!first) {
            layout->addWidget(makeRowDivider(card));
        }
        first = false;
        AppIcon icon = AppIcon::Guide;
        QString text;
        QString name;
        switch (row) {
        case FernioAccountLogic::LinkRow::usageGuide:
            icon = AppIcon::Guide;
            text = QStringLiteral("使い方");
            name = QStringLiteral("accountLinkUsageGuide");
            break;
        case FernioAccountLogic::LinkRow::feedback:
            icon = AppIcon::Feedback;
            text = QStringLiteral("お問い合わせ");
            name = QStringLiteral("accountLinkFeedback");
            break;
        case FernioAccountLogic::LinkRow::feedbackHistory:
            icon = AppIcon::History;
            text = QStringLiteral("お問い合わせ履歴");
            name = QStringLiteral("accountLinkFeedbackHistory");
            break;
        }
        QPushButton *button = rowButton(card, name);
        const int badge = row == FernioAccountLogic::LinkRow::feedbackHistory ? m_logic->unreadFeedback() : 0;
        button->setAccessibleName(Accessibility::withCount(text, badge));
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(12, 12, 10, 12);
        line->setSpacing(12);
        QLabel *lead = makeIconLabel(icon, primary(), 20, button);
        passClicks(lead);
        line->addWidget(lead);
        PlainLabel *caption = label(text, TextStyle::Label, TextTone::Default, button);
        passClicks(caption);
        line->addWidget(caption);
        if (row == FernioAccountLogic::LinkRow::feedbackHistory && m_logic->unreadFeedback() > 0) {
            auto *pill = new QLabel(QString::number(m_logic->unreadFeedback()), button);
            pill->setObjectName(QStringLiteral("accountUnreadPill"));
            markCountBadge(pill);
            passClicks(pill);
            line->addWidget(pill);
        }
        line->addStretch(1);
        QLabel *chevron = makeIconLabel(AppIcon::ChevronRight, grey, 20, button);
        passClicks(chevron);
        line->addWidget(chevron);
        connect(button, &QPushButton::clicked, this, [this, row] {
            switch (row) {
            case FernioAccountLogic::LinkRow::usageGuide:
                m_logic->openUsageGuide();
                break;
            case FernioAccountLogic::LinkRow::feedback:
                fireAndForget(TASK_LABEL(FernioAccountLogic::openFeedback), m_logic->openFeedback());
                break;
            case FernioAccountLogic::LinkRow::feedbackHistory:
                fireAndForget(TASK_LABEL(FernioAccountLogic::openFeedbackHistory), m_logic->openFeedbackHistory());
                break;
            }
        });
        layout->addWidget(button);
    }
    return card;
}

QWidget *FernioAccountScreen::buildWindowCard()
{
    QFrame *card = makeCard(nullptr, QStringLiteral("accountWindowCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 6, 12, 6);
    layout->setSpacing(0);
    auto addSwitch = [&](const QString &title, const QString &subtitle, bool value, const QString &name,
                         std::function<void(bool)> onToggle) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(title, TextStyle::Label, TextTone::Default, card));
        texts->addWidget(label(subtitle, TextStyle::Caption, TextTone::Default, card, PlainLabel::Wrap::WordWrap));
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(card);
        toggle->setObjectName(name);
        toggle->setAccessibleName(title);
        toggle->setChecked(value);
        connect(toggle, &ToggleSwitch::switched, this, [onToggle](bool on) { onToggle(on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        layout->addLayout(row);
    };
    addSwitch(QStringLiteral("常に最前面に表示"), QStringLiteral("ウィンドウを他のアプリより前面に固定します"),
              m_logic->alwaysOnTop(), QStringLiteral("accountAlwaysOnTop"), [this](bool value) {
                  fireAndForget(TASK_LABEL(FernioAccountLogic::toggleAlwaysOnTop), m_logic->toggleAlwaysOnTop(value));
              });
    layout->addWidget(makeRowDivider(card));
    addSwitch(QStringLiteral("2ペイン表示"),
              QStringLiteral("ウィンドウを横型に広げ、連絡帳・チャットの横にダイヤルパッドを表示します"),
              m_logic->twoPane(), QStringLiteral("accountTwoPane"), [this](bool value) {
                  fireAndForget(TASK_LABEL(FernioAccountLogic::toggleTwoPane), m_logic->toggleTwoPane(value));
              });
    return card;
}

QWidget *FernioAccountScreen::buildFooter()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("accountFooter"));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 8, 0, 4);
    layout->setSpacing(4);
    const QString title = m_logic->footerTitle();
    if (!title.isEmpty()) {
        PlainLabel *version = label(title, TextStyle::Small, TextTone::Default, footer);
        version->setObjectName(QStringLiteral("accountVersion"));
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(version, 0, Qt::AlignHCenter);
        const AppVersionStatus status = m_logic->versionStatus();
        if (status.level == AppUpdateLevel::upToDate) {
            auto *badge = new QWidget(footer);
            badge->setObjectName(QStringLiteral("accountVersionBadge"));
            auto *row = new QHBoxLayout(badge);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            row->addWidget(makeIconLabel(AppIcon::CheckCircle, green, 14, badge));
            PlainLabel *text = label(QStringLiteral("最新"), TextStyle::CaptionStrong, TextTone::Success, badge);
            text->setObjectName(QStringLiteral("accountVersionBadgeText"));
            row->addWidget(text);
            layout->addWidget(badge, 0, Qt::AlignHCenter);
        } else if (status.level == AppUpdateLevel::updateAvailable) {
            QPushButton *badge = rowButton(footer, QStringLiteral("accountVersionBadge"));
            auto *row = new QHBoxLayout(badge);
            row->setContentsMargins(8, 4, 8, 4);
            row->setSpacing(4);
            for (QWidget *w : {static_cast<QWidget *>(makeIconLabel(AppIcon::Update, primary(), 14, badge)),
                               static_cast<QWidget *>(label(QStringLiteral("更新があります"), TextStyle::CaptionStrong,
                                                            TextTone::Primary, badge)),
                               static_cast<QWidget *>(makeIconLabel(AppIcon::ArrowForward, primary(), 14, badge))}) {
                passClicks(w);
                row->addWidget(w);
            }
            const bool tappable = status.updateUrl().has_value();
            badge->setEnabled(tappable);
            if (!tappable) {
                badge->setCursor(Qt::ArrowCursor);
            }
            connect(badge, &QPushButton::clicked, this, [this] { m_logic->openVersionUpdate(); });
            layout->addWidget(badge, 0, Qt::AlignHCenter);
        }
    }
    QPushButton *host = makeButton(Brand::webHost(), ButtonKind::Link, footer);
    host->setObjectName(QStringLiteral("accountWebHost"));
    connect(host, &QPushButton::clicked, this, [this] { m_logic->openHub(); });
    layout->addWidget(host, 0, Qt::AlignHCenter);
    return footer;
}

QWidget *FernioAccountScreen::buildDeletionSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("accountDeletionSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);
    const auto scheduled = m_logic->scheduledDeletionText();
    if (!scheduled) {
        QPushButton *button =
            iconTextButton(section, QStringLiteral("accountDeleteButton"), AppIcon::DeleteOutline,
                           QStringLiteral("アカウント削除"), secondary(), TextTone::Danger, m_logic->deleting());
        connect(button, &QPushButton::clicked, this, [this] {
            fireAndForget(TASK_LABEL(FernioAccountLogic::scheduleDeletion), m_logic->scheduleDeletion());
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        return section;
    }
    QFrame *card = makeCard(section, QStringLiteral("accountScheduledCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 10, 8);
    cardLayout->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(makeIconLabel(AppIcon::Schedule, secondary(), 20, card), 0, Qt::AlignTop);
    PlainLabel *text = label(*scheduled, TextStyle::Body, TextTone::Default, card, PlainLabel::Wrap::WordWrap);
    text->setObjectName(QStringLiteral("accountScheduledText"));
    row->addWidget(text, 1);
    cardLayout->addLayout(row);
    QPushButton *cancel =
        iconTextButton(card, QStringLiteral("accountCancelDeletion"), AppIcon::Undo,
                       QStringLiteral("退会予約を取り消す"), primary(), TextTone::Primary, m_logic->cancelling());
    connect(cancel, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::cancelDeletion), m_logic->cancelDeletion()); });
    cardLayout->addWidget(cancel, 0, Qt::AlignRight);
    layout->addWidget(card);
    return section;
}

// ---- FernioAccountView ---------------------------------------------------------------------------

void FernioAccountScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<bool> FernioAccountScreen::confirmLogout(const QString &text)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("logoutDialog"));
    dialog->setTitle(QStringLiteral("ログアウト"));
    dialog->setText(text);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int confirm = dialog->addButton(QStringLiteral("ログアウト"), InWindowDialog::ButtonRole::Destructive);
    const int chosen = co_await dialog->showIn(this);
    co_return chosen == confirm;
}

QCoro::Task<std::optional<QString>> FernioAccountScreen::askName(const QString &current)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("nameDialog"));
    dialog->setTitle(QStringLiteral("名前を編集"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *edit = new QLineEdit(content);
    edit->setObjectName(QStringLiteral("nameInput"));
    edit->setPlaceholderText(QStringLiteral("名前を入力"));
    edit->setAccessibleName(QStringLiteral("名前"));
    edit->setMaxLength(nameMaxLength);
    edit->setText(current.left(nameMaxLength));
    layout->addWidget(edit);
    PlainLabel *counter = label(QString(), TextStyle::Caption, TextTone::Default, content);
    counter->setObjectName(QStringLiteral("nameCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(counter);
    auto text = std::make_shared<QString>(edit->text());
    auto update = [counter, edit, text] {
        *text = edit->text();
        counter->setText(QStringLiteral("%1/%2").arg(edit->text().size()).arg(nameMaxLength));
    };
    update();
    QObject::connect(edit, &QLineEdit::textChanged, counter, update);
    dialog->setContent(content);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int save = dialog->addButton(QStringLiteral("保存"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(save);
    QTimer::singleShot(0, edit, [edit] {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    });
    const int chosen = co_await dialog->showIn(this);
    if (chosen != save) {
        co_return std::nullopt;
    }
    co_return text->trimmed();
}

QCoro::Task<bool> FernioAccountScreen::confirmDeletion(const QString &text)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("deletionDialog"));
    dialog->setTitle(QStringLiteral("アカウント削除"));
    dialog->setText(text);
    dialog->addButton(QStringLiteral("キャンセル"));
    const int confirm = dialog->addButton(QStringLiteral("退会を予約する"), InWindowDialog::ButtonRole::Destructive);
    const int chosen = co_await dialog->showIn(this);
    co_return chosen == confirm;
}

QCoro::Task<> FernioAccountScreen::showBillingCancelDialog(const QString &message)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("billingCancelDialog"));
    dialog->setTitle(QStringLiteral("退会について"));
    dialog->setText(message);
    const int close = dialog->addButton(QStringLiteral("閉じる"), InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(close);
    co_await dialog->showIn(this);
}

QCoro::Task<> FernioAccountScreen::openUserLogin()
{
    if (Navigator *navigator = Navigator::of(this)) {
        co_await navigator->push(new UserLoginScreen(), UserLoginScreen::routeName);
    }
}

QCoro::Task<> FernioAccountScreen::openFeedback()
{
    if (Navigator *navigator = Navigator::of(this)) {
        co_await navigator->push(new FeedbackScreen(), QStringLiteral("feedback"));
    }
}

QCoro::Task<> FernioAccountScreen::openFeedbackHistory()
{
    if (Navigator *navigator = Navigator::of(this)) {
        co_await navigator->push(new FeedbackHistoryScreen(), QStringLiteral("feedback-history"));
    }
}
