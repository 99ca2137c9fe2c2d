/*
 * Shows the form for adding or editing one SIP account and passes the input to a
 * SipAccountEditLogic, which holds the values and carries out the actions. Typed text goes
 * straight into the logic's strings, the other controls set its flags or call its methods, and
 * refresh() copies its state back into the widgets. Sections are chosen once, from whether the
 * account is managed by an organisation, by the hub or by neither; refresh() only updates what was
 * built. The screen is also the logic's view for messages, dialogs and closing. Callers use the
 * static open(), which pushes the page and awaits the result given to close().
 */
#include "phone/account_edit/sip_account_edit_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "phone/account_edit/sip_account_advanced_settings_screen.h"
#include "phone/phone_form.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/guide_help_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// A coloured banner of an icon and a wrapped text.
QWidget *banner(AppIcon icon, const QString &text, QRgb color, QWidget *parent, const QString &objectName)
{
    // fromRgba keeps the alpha part of the given QRgb, which the plain QColor(QRgb) constructor
    // would ignore.
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    setPhoneTone(frame, "phoneBanner", QColor::fromRgba(color));
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(phoneIconLabel(icon, QColor::fromRgba(color), 20, frame), 0, Qt::AlignTop);
    auto *label = new PlainLabel(text, PlainLabel::Wrap::WordWrap, frame);
    setPhoneTone(label, "phoneBannerText", QColor::fromRgba(color));
    layout->addWidget(label, 1);
    return frame;
}

// A row of a switch with a title and a subtitle.
QWidget *switchRow(QWidget *leading, const QString &title, const QString &subtitle, ToggleSwitch *toggle,
                   QWidget *afterTitle, QWidget *parent)
{
    // The widgets passed in may have another parent at first: adding them to the row's layout
    // moves them under the row, which then owns them. leading and toggle must exist; only
    // afterTitle may be null.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    layout->addWidget(leading, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto *titleLabel = new PlainLabel(title, PlainLabel::Wrap::WordWrap, row);
    setPhoneText(titleLabel, "switchTitle");
    titleRow->addWidget(titleLabel);
    if (afterTitle) {
        titleRow->addWidget(afterTitle);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto *sub = new PlainLabel(subtitle, PlainLabel::Wrap::WordWrap, row);
    setPhoneText(sub, "subtitle");
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// The order of the steps matters. build() asks the logic which sections to create, so the logic
// comes first. changed() leads to refresh(), which uses the widgets of build(), so it is connected
// after them. The logic's open() comes after the connection so that a change it signals is not
// missed, and the last refresh() fills the widgets even if no signal was sent.
SipAccountEditScreen::SipAccountEditScreen(std::optional<SipAccount> account, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sipAccountEditScreen"));
    m_logic = new SipAccountEditLogic(std::move(account), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(m_logic->title(), this);
    bar->addActionWidget(new GuideHelpButton(Brand::guideUrl(QStringLiteral("/guide/sip-sync#personal")),
                                             QStringLiteral("使い方ガイドを開く"), bar));
    outer->addWidget(bar);
    auto *page = new CenteredColumn(480, this);
    page->setScrollName(m_logic->title());
    outer->addWidget(page, 1);
    build(page->column());

    connect(m_logic, &SipAccountEditLogic::changed, this, &SipAccountEditScreen::refresh);
    m_logic->open();
    refresh();
}

// Gives nullopt both when context has no navigator and when the page ends without a result, so a
// caller cannot tell the two apart. context is used only before the co_await, so this coroutine
// does not need it to outlive the page.
QCoro::Task<std::optional<AccountEditResult>> SipAccountEditScreen::open(QWidget *context,
                                                                         std::optional<SipAccount> account)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    const QVariant result = co_await navigator->push(new SipAccountEditScreen(std::move(account)), routeName);
    // An invalid QVariant, which close() sends when there is no result, cannot be converted and
    // ends up here.
    if (!result.canConvert<AccountEditResult>()) {
        co_return std::nullopt;
    }
    co_return result.value<AccountEditResult>();
}

// Ties a text field to one string of the logic. target is kept as a raw pointer by the text
// handler, so it must point to something that lives as long as the field, such as a member of
// m_logic, and not to a local. The caller places the returned field in a row.
FormTextField *SipAccountEditScreen::addField(QString *target, const QString &caption, const QString &hint)
{
    auto *field = new FormTextField(caption, hint, this);
    // Set before the handler is connected, so the initial text is not written back to the logic.
    // For fields other than realm this is the only copy from the logic to the widget: refresh()
    // does not reload their text.
    field->edit()->setText(*target);
    // Typing updates only the SIP URI line and not the whole screen. An error shown under a field
    // therefore stays until the next refresh().
    connect(field->edit(), &QLineEdit::textChanged, this, [this, target](const QString &text) {
        *target = text;
        m_sipUri->setText(QStringLiteral("SIP URI: ") + m_logic->computedSipUri());
        m_sipUri->setVisible(!m_logic->computedSipUri().isEmpty());
    });
    return field;
}

void SipAccountEditScreen::build(QVBoxLayout *column)
{
    const bool org = m_logic->isOrgManaged();
    const bool hub = m_logic->isHubManaged();
    // Created before any field because the text handler of addField() uses this label without a
    // null check. It gets its place further down, below the account section.
    m_sipUri = new PlainLabel(QString(), this);
    m_sipUri->setObjectName(QStringLiteral("sipUriLine"));

    if (org) {
        column->addWidget(banner(AppIcon::Business, SipAccountEditLogic::orgBanner, FormColors::blue, this,
                                 QStringLiteral("orgBanner")));
    }
    // The notice is read once, while building; refresh() does not update this banner.
    if (const auto notice = m_logic->badCertificateNotice()) {
        m_badCert = banner(AppIcon::Warning, *notice, FormColors::orange, this, QStringLiteral("badCertBanner"));
        column->addWidget(m_badCert);
    }

    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("accountForm"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(16);

    auto *nameSection = new FormSection(QStringLiteral("名前"), form);
    // m_fields holds the fields that can show an error, and refresh() walks through it to set
    // them. The SIP domain, display name and realm have no AccountField value and are left out.
    // The port and password entries must be there, since refresh() also uses them directly.
    m_fields[AccountField::label] =
        addField(&m_logic->label, QStringLiteral("アカウント名"), QStringLiteral("例: 仕事用、自宅"));
    nameSection->addRow(formRow(AppIcon::Label, m_fields[AccountField::label]));
    formLayout->addWidget(nameSection);

    auto *serverSection = new FormSection(QStringLiteral("サーバー設定"), form);
    m_fields[AccountField::host] =
        addField(&m_logic->host, QStringLiteral("SIPサーバー"), QStringLiteral("例: sip.example.jp"));
    serverSection->addRow(formRow(AppIcon::Dns, m_fields[AccountField::host]));
    m_fields[AccountField::port] = addField(&m_logic->port, QStringLiteral("ポート番号"), m_logic->portHint());
    QLineEdit *portEdit = m_fields[AccountField::port]->edit();
    portEdit->setMaxLength(5);
    // Limits typing to at most five digits and lets the field be empty. It does not check the
    // range: 70000 has five digits and can be typed, although it is above 65535, so the rule run
    // on save is still needed.
    portEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), portEdit));
    portEdit->setInputMethodHints(Qt::ImhDigitsOnly);
    serverSection->addRow(formRow(AppIcon::Ethernet, m_fields[AccountField::port]));
    m_transport = makeChoice(form);
    m_transport->setAccessibleName(QStringLiteral("トランスポート"));
    // These texts are also the values: the chosen one goes to chooseTransport(), and refresh()
    // selects the item whose text equals transport(). A translated or renamed item would break
    // both.
    m_transport->addItems({QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("TLS")});
    auto *transportBox = new QWidget(form);
    auto *transportLayout = new QVBoxLayout(transportBox);
    transportLayout->setContentsMargins(0, 0, 0, 0);
    transportLayout->setSpacing(2);
    auto *transportCaption = new PlainLabel(QStringLiteral("トランスポート"), transportBox);
    setPhoneText(transportCaption, "fieldCaption");
    transportLayout->addWidget(transportCaption);
    transportLayout->addWidget(m_transport);
    serverSection->addRow(formRow(AppIcon::SwapHoriz, transportBox));
    // activated is sent only for a choice made by the user, so the setCurrentText() of refresh()
    // does not start chooseTransport() again. The box already shows the new item while the task
    // may still be waiting for the sign-in dialog; what counts is the logic's transport().
    connect(m_transport, &QComboBox::activated, this, [this](int index) {
        fireAndForget(TASK_LABEL(SipAccountEditLogic::chooseTransport),
                      m_logic->chooseTransport(m_transport->itemText(index)));
    });
    formLayout->addWidget(serverSection);

    auto *accountSection = new FormSection(QStringLiteral("アカウント"), form);
    m_fields[AccountField::username] =
        addField(&m_logic->username, QStringLiteral("ユーザー名"), QStringLiteral("例: 1001、yamada"));
    accountSection->addRow(formRow(AppIcon::Person, m_fields[AccountField::username]));
    FormTextField *domain = addField(&m_logic->sipDomain, QStringLiteral("SIPドメイン（任意）"),
                                     QStringLiteral("省略するとサーバーアドレスを使用"));
    accountSection->addRow(formRow(AppIcon::Language, domain));
    m_fields[AccountField::password] = addField(&m_logic->password, QStringLiteral("パスワード"), QString());
    QLineEdit *passwordEdit = m_fields[AccountField::password]->edit();
    passwordEdit->setEchoMode(QLineEdit::Password);
    m_eye = new QPushButton(passwordEdit);
    m_eye->setObjectName(QStringLiteral("passwordEye"));
    m_eye->setFlat(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setFixedSize(28, 28);
    m_eye->setIconSize(QSize(20, 20));
    auto *passwordRow = new QWidget(form);
    auto *passwordLayout = new QHBoxLayout(passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->addWidget(m_fields[AccountField::password], 1);
    // Takes the button out of the line edit, so that it stands beside the password field and does
    // not cover its text.
    m_eye->setParent(passwordRow);
    passwordLayout->addWidget(m_eye, 0, Qt::AlignVCenter);
    // The flag lives in the logic, and refresh() derives the echo mode, icon, tooltip and
    // accessible name from it, so the four cannot disagree.
    connect(m_eye, &QPushButton::clicked, this, [this] {
        m_logic->passwordShown = !m_logic->passwordShown;
        refresh();
    });
    accountSection->addRow(formRow(AppIcon::Lock, passwordRow));
    FormTextField *displayName =
        addField(&m_logic->displayName, QStringLiteral("表示名（任意）"), QStringLiteral("例: 山田 太郎"));
    accountSection->addRow(formRow(AppIcon::PersonOutline, displayName));
    formLayout->addWidget(accountSection);

    m_sipUri->setParent(form);
    setPhoneText(m_sipUri, "sipUri");
    formLayout->addWidget(m_sipUri);

    // The switch, key icon, realm block and realm field are created together or not at all.
    // refresh() relies on this: it tests only m_upstreamSwitch before using the other three.
    if (!org) {
        auto *upstream = new FormSection(QStringLiteral("上流認証の保護"), form);
        m_upstreamSwitch = new ToggleSwitch(form);
        m_upstreamSwitch->setObjectName(QStringLiteral("upstreamSwitch"));
        m_upstreamSwitch->setAccessibleName(QStringLiteral("上流認証を強化（HA1で保存）"));
        // The icon follows hubReportsDigest(), while the switch follows the user's choice in
        // upstreamDigest. The switch can therefore be on with the icon hidden.
        m_keyIcon = phoneIconLabel(AppIcon::Key, QColor::fromRgba(FormColors::green), 16, form);
        auto *block = new QWidget(form);
        auto *blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(0);
        blockLayout->addWidget(switchRow(phoneIconLabel(AppIcon::Shield, QColor::fromRgba(FormColors::grey), 22, form),
                                         QStringLiteral("上流認証を強化（HA1で保存）"),
                                         SipAccountEditLogic::upstreamSubtitle, m_upstreamSwitch, m_keyIcon, block));
        m_realmBlock = new QWidget(block);
        auto *realmLayout = new QVBoxLayout(m_realmBlock);
        // The left margin lines the realm field up with the texts of the switch row above: 14 for
        // its margin, 22 for the icon and 12 for the spacing make 48. A change to one of these in
        // switchRow() has to be repeated here.
        realmLayout->setContentsMargins(48, 0, 14, 10);
        realmLayout->setSpacing(4);
        m_realm = addField(&m_logic->realm, QStringLiteral("realm"), QStringLiteral("例: asterisk / sip.example.jp"));
        realmLayout->addWidget(m_realm);
        auto *note = new PlainLabel(SipAccountEditLogic::realmNote, PlainLabel::Wrap::WordWrap, m_realmBlock);
        setPhoneText(note, "subtitle");
        realmLayout->addWidget(note);
        blockLayout->addWidget(m_realmBlock);
        upstream->addRow(block);
        // toggled is also sent when code changes the switch, which is why refresh() blocks its
        // signals before calling setChecked().
        connect(m_upstreamSwitch, &QAbstractButton::toggled, this, [this](bool on) {
            m_logic->upstreamDigest = on;
            refresh();
        });
        formLayout->addWidget(upstream);
    }

    auto *other = new FormSection(QStringLiteral("その他"), form);
    m_advanced = new LayoutButton(form);
    m_advanced->setObjectName(QStringLiteral("advancedRow"));
    // One button read as its title and what it holds; the icon and texts are its picture.
    Accessibility::describe(m_advanced, QAccessible::Button, QStringLiteral("詳細設定"));
    Accessibility::setLeaf(m_advanced);
    m_advanced->setCursor(Qt::PointingHandCursor);
    auto *advancedLayout = new QHBoxLayout(m_advanced);
    advancedLayout->setContentsMargins(14, 10, 14, 10);
    advancedLayout->setSpacing(12);
    auto *tune = phoneIconLabel(AppIcon::Tune, QColor::fromRgba(FormColors::grey), 22, m_advanced);
    // Mouse events pass through the icon to the button below it, so a click on the picture counts
    // as a click on the row. The texts and the chevron get the same attribute for this reason.
    tune->setAttribute(Qt::WA_TransparentForMouseEvents);
    advancedLayout->addWidget(tune);
    auto *advancedTexts = new QVBoxLayout;
    advancedTexts->setSpacing(2);
    auto *advancedTitle = new PlainLabel(QStringLiteral("詳細設定"), m_advanced);
    setPhoneText(advancedTitle, "rowTitle");
    advancedTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Stays empty until refresh() writes the keep-alive summary, which it also copies into the
    // accessible description of the button.
    m_keepAliveSubtitle = new PlainLabel(QString(), m_advanced);
    setPhoneText(m_keepAliveSubtitle, "subtitle");
    m_keepAliveSubtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    advancedTexts->addWidget(advancedTitle);
    advancedTexts->addWidget(m_keepAliveSubtitle);
    advancedLayout->addLayout(advancedTexts, 1);
    auto *chevron = phoneIconLabel(AppIcon::ChevronRight, QColor::fromRgba(FormColors::grey), 22, m_advanced);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    advancedLayout->addWidget(chevron);
    connect(m_advanced, &QPushButton::clicked, this, [this] {
        fireAndForget(TASK_LABEL(SipAccountEditLogic::openAdvancedSettings), m_logic->openAdvancedSettings());
    });
    other->addRow(m_advanced);
    formLayout->addWidget(other);

    if (org) {
        // Shown, never changed: no field takes input and there are no buttons.
        for (QLineEdit *edit : form->findChildren<QLineEdit *>()) {
            edit->setReadOnly(true);
        }
        // Disabling the form also disables what is inside it, including the transport choice, the
        // advanced row and the eye button. As passwordShown starts as false, the password of an
        // organisation's account stays masked here. The banners are added to the column, outside
        // the form, and keep their normal look.
        form->setEnabled(false);
    }
    column->addWidget(form);

    // The switch is offered only where the account is managed by neither side. A hub-managed
    // account gets the opt-out button below in its place, and an organisation's account gets
    // neither.
    if (!org && !hub) {
        auto *syncSection = new FormSection(QStringLiteral("同期"), this);
        m_syncSwitch = new ToggleSwitch(this);
        m_syncSwitch->setObjectName(QStringLiteral("accountSyncSwitch"));
        m_syncSwitch->setAccessibleName(QStringLiteral("このアカウントを同期する"));
        // A holder of fixed size: refresh() replaces the icon inside it, and the row keeps its
        // layout meanwhile.
        m_syncIcon = new QWidget(this);
        m_syncIcon->setFixedSize(22, 22);
        auto *iconLayout = new QHBoxLayout(m_syncIcon);
        iconLayout->setContentsMargins(0, 0, 0, 0);
        syncSection->addRow(switchRow(m_syncIcon, QStringLiteral("このアカウントを同期する"),
                                      QStringLiteral("オフにすると、このアカウントは他の端末と同期されません。"),
                                      m_syncSwitch, nullptr, syncSection));
        connect(m_syncSwitch, &QAbstractButton::toggled, this, [this](bool on) {
            m_logic->syncSwitch = on;
            refresh();
        });
        column->addWidget(syncSection);
    }

    // An organisation's account gets no buttons at all, so m_save stays unset and refresh() has to
    // test it. For the others, saving is offered for new and existing accounts, deleting only when
    // an existing one is edited.
    if (!org) {
        const bool editing = m_logic->isEditing();
        m_save = makeWideButton(editing ? QStringLiteral("変更を保存") : QStringLiteral("アカウントを追加"),
                                editing ? AppIcon::Check : AppIcon::Add, ButtonKind::Filled, false, this);
        m_save->setObjectName(QStringLiteral("accountSaveButton"));
        connect(m_save, &QPushButton::clicked, this,
                [this] { fireAndForget(TASK_LABEL(SipAccountEditLogic::save), m_logic->save()); });
        column->addWidget(m_save);
        if (hub) {
            m_optOut = makeWideButton(QStringLiteral("同期対象外にする"), AppIcon::CloudOff, ButtonKind::Outlined,
                                      false, this);
            m_optOut->setObjectName(QStringLiteral("optOutButton"));
            // A plain call and not a task: nothing is awaited, and the click does not go through
            // save() and its checks.
            connect(m_optOut, &QPushButton::clicked, this, [this] { m_logic->setSyncOptOut(); });
            column->addWidget(m_optOut);
        }
        if (editing) {
            m_delete =
                makeWideButton(QStringLiteral("アカウントを削除"), AppIcon::Delete, ButtonKind::Outlined, true, this);
            m_delete->setObjectName(QStringLiteral("accountDeleteButton"));
            connect(m_delete, &QPushButton::clicked, this, [this] {
                fireAndForget(TASK_LABEL(SipAccountEditLogic::confirmDelete), m_logic->confirmDelete());
            });
            column->addWidget(m_delete);
        }
        if (hub) {
            column->addWidget(banner(AppIcon::CloudDone, SipAccountEditLogic::hubBanner, FormColors::green, this,
                                     QStringLiteral("hubBanner")));
        }
    }
    column->addStretch(1);
}

// Copies the logic's state into the widgets and can be called at any time after build(). Signals
// of the controls are blocked while they are set, so that an update from the logic is not taken
// for input by the user. Widgets that exist only for some accounts are tested first.
void SipAccountEditScreen::refresh()
{
    {
        const QSignalBlocker block(m_transport);
        // Puts the box back to the transport the logic holds. If the user picked TLS but the logic
        // stayed with UDP, the box shows UDP again after this.
        m_transport->setCurrentText(m_logic->transport());
    }
    // Read again each time because the port used for an empty field depends on the transport.
    m_fields[AccountField::port]->edit()->setPlaceholderText(m_logic->portHint());
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        // Fields without an error get an empty string, so a sentence from an earlier save attempt
        // is replaced once the field passes.
        it.value()->setError(m_logic->errorFor(it.key()).value_or(QString()));
    }
    QLineEdit *passwordEdit = m_fields[AccountField::password]->edit();
    passwordEdit->setEchoMode(m_logic->passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(appIcon(m_logic->passwordShown ? AppIcon::VisibilityOff : AppIcon::Visibility,
                           QColor::fromRgba(FormColors::grey), 20));
    m_eye->setToolTip(m_logic->passwordShown ? QStringLiteral("パスワードを隠す") : QStringLiteral("パスワードを表示"));
    m_eye->setAccessibleName(m_eye->toolTip());
    const QString uri = m_logic->computedSipUri();
    m_sipUri->setText(QStringLiteral("SIP URI: ") + uri);
    m_sipUri->setVisible(!uri.isEmpty());
    m_keepAliveSubtitle->setText(QStringLiteral("Keep-Alive: ") + m_logic->keepAliveSummary());
    m_advanced->setAccessibleDescription(m_keepAliveSubtitle->text());
    if (m_upstreamSwitch) {
        // Without the blocker, a changed value would send toggled, whose handler calls refresh()
        // again from inside this one.
        const QSignalBlocker block(m_upstreamSwitch);
        m_upstreamSwitch->setChecked(m_logic->upstreamDigest);
        m_realmBlock->setVisible(m_logic->upstreamDigest);
        m_keyIcon->setVisible(m_logic->hubReportsDigest());
        // The realm can change in the logic after the field was built, for example when open()
        // reads the preferences. The comparison matters while typing: setText() moves the cursor
        // to the end, and the text handler has already made both sides equal, so the field is left
        // alone.
        if (m_realm->edit()->text() != m_logic->realm) {
            m_realm->edit()->setText(m_logic->realm);
        }
    }
    if (m_syncSwitch) {
        const QSignalBlocker block(m_syncSwitch);
        m_syncSwitch->setChecked(m_logic->syncSwitch);
        // Removes the icon of the previous refresh before the new one is created, so the search
        // can find only the old label and icons do not pile up. On the first refresh there is
        // none, and deleting a null pointer does nothing.
        delete m_syncIcon->findChild<QLabel *>();
        auto *icon = phoneIconLabel(m_logic->syncSwitch ? AppIcon::CloudDone : AppIcon::CloudOff,
                                    QColor::fromRgba(FormColors::grey), 22, m_syncIcon);
        m_syncIcon->layout()->addWidget(icon);
    }
    if (m_save) {
        // While a save is running the button is disabled, so a second click cannot start another
        // one. It becomes usable again at the first refresh() after saving() has turned false.
        m_save->setEnabled(!m_logic->saving());
    }
}

void SipAccountEditScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void SipAccountEditScreen::showMessage(const QString &text) { showAppMessage(this, text); }

// Returns the dialog's task directly, without a coroutine of its own; the logic awaits that task.
QCoro::Task<bool> SipAccountEditScreen::askLogin(const QString &title, const QString &text)
{
    return askLoginDialog(this, title, text);
}

QCoro::Task<> SipAccountEditScreen::openLogin() { return openUserLoginPage(this); }

// The logic's task stays suspended until the advanced page ends, and what that page returns is
// passed on unchanged.
QCoro::Task<std::optional<AdvancedSettings>> SipAccountEditScreen::openAdvanced(AdvancedSettingsInput input)
{
    co_return co_await SipAccountAdvancedSettingsScreen::open(this, std::move(input));
}

QCoro::Task<bool> SipAccountEditScreen::confirmDelete(const QString &title, const QString &text)
{
    return confirmDeleteDialog(this, title, text);
}

// A missing result is sent as an invalid QVariant, which the static open() turns back into
// nullopt. A present one travels as an AccountEditResult inside the QVariant, which needs the
// Q_DECLARE_METATYPE beside that type.
void SipAccountEditScreen::close(const std::optional<AccountEditResult> &result)
{
    if (!m_closed) {
        m_closed = popPageWith(this, result ? QVariant::fromValue(*result) : QVariant());
    }
}
