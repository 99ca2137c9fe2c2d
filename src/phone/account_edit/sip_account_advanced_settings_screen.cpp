/*
 * Builds the page for the advanced settings and acts as the view of its logic object. User input
 * goes from the widgets to the logic, whose `changed()` signal runs `refresh()`, and that writes
 * the state back into the widgets and builds the codec rows anew. The widgets therefore hold no
 * settings of their own, and a refused pick disappears at the next refresh. `open()` pushes the
 * page and waits for the result that `close()` pops with it.
 */
#include "phone/account_edit/sip_account_advanced_settings_screen.h"

#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "phone/phone_form.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/guide_help_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

using ThemePaint::primary;
QColor grey() { return QColor::fromRgba(FormColors::grey); }

QPushButton *iconButton(AppIcon icon, const QColor &color, const QString &tip, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(appIcon(icon, color, 22));
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(32, 32);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    setStyleProperty(b, "phoneIconButton", QStringLiteral("true"));
    return b;
}

QComboBox *choice(QWidget *parent) { return makeChoice(parent); }

QWidget *captioned(const QString &caption, QWidget *field, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *title = new PlainLabel(caption, box);
    setPhoneText(title, "fieldCaption");
    layout->addWidget(title);
    layout->addWidget(field);
    return box;
}

} // namespace

// ---- CodecRow ------------------------------------------------------------------------------------

CodecRow::CodecRow(const QString &id, bool enabled, bool canUntick, QWidget *parent)
    : QWidget(parent), m_id(id), m_enabled(enabled)
{
    setObjectName(QStringLiteral("codec_") + id);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);
    m_box = iconButton(enabled ? AppIcon::CheckBox : AppIcon::CheckBoxBlank, enabled ? primary() : grey(),
                       codecLabel(id), this);
    // The button is checkable so that its state matches the icon. A click flips it at once, but
    // the row is replaced when the logic reports a change.
    m_box->setCheckable(true);
    m_box->setChecked(enabled);
    // A disabled codec can be ticked at any time. An enabled one is locked when it is the last, so
    // with one codec left its box does not react.
    m_box->setEnabled(!enabled || canUntick);
    // Sends the opposite of the state the row was built with, not the button's own checked state,
    // which the click has already flipped.
    connect(m_box, &QPushButton::clicked, this, [this] { emit toggled(m_id, !m_enabled); });
    layout->addWidget(m_box);
    auto *text = new PlainLabel(codecLabel(id), this);
    setPhoneText(text, enabled ? "codecOn" : "codecOff");
    layout->addWidget(text, 1);
    // Only enabled codecs have a place in the order. For the others the two buttons and the handle
    // stay null, which callers of their getters must expect.
    if (enabled) {
        m_up = iconButton(AppIcon::ChevronUp, grey(), QStringLiteral("上へ"), this);
        m_down = iconButton(AppIcon::ChevronDown, grey(), QStringLiteral("下へ"), this);
        connect(m_up, &QPushButton::clicked, this, [this] { emit moveBy(m_id, -1); });
        // The delta leads to a gap counted before the row is taken out. From row 0, +2 is the gap
        // after row 1 and lands at index 1, while +1 would be the gap right behind the row itself
        // and move nothing. Upwards no such correction is needed, so -1 is enough.
        connect(m_down, &QPushButton::clicked, this, [this] { emit moveBy(m_id, 2); });
        layout->addWidget(m_up);
        layout->addWidget(m_down);
        m_handle = phoneIconLabel(AppIcon::DragHandle, grey(), 24, this);
        m_handle->setCursor(Qt::SizeVerCursor);
        m_handle->setToolTip(QStringLiteral("ドラッグして並べ替え"));
        // The handle is a plain label without drag signals, so the row watches its mouse events
        // itself.
        m_handle->installEventFilter(this);
        layout->addWidget(m_handle);
    }
}

// Turns a press and release on the handle into one `dropped` signal. Nothing moves during the
// drag; only the release point counts. Qt sends the release to the widget that took the press,
// even when the pointer has left it, so the drop is seen over other rows too.
bool CodecRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_handle) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Only the left button starts a drag. Pressing another button clears the flag, and the
            // release that follows is then not taken as a drop.
            m_dragging = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && m_dragging) {
            m_dragging = false;
            // Goes through global coordinates because the event is relative to the handle, while
            // `onDropped()` compares the point with row geometries, which are relative to the
            // list.
            const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            emit dropped(m_id, parentWidget()->mapFromGlobal(global));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the screen ----------------------------------------------------------------------------------

SipAccountAdvancedSettingsScreen::SipAccountAdvancedSettingsScreen(AdvancedSettingsInput input, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sipAccountAdvancedSettingsScreen"));
    // The screen is both the view and the QObject parent of the logic, so the logic is deleted
    // along with it.
    m_logic = new SipAccountAdvancedSettingsLogic(std::move(input), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("詳細設定"), this);
    bar->addActionWidget(new GuideHelpButton(AppVariant::usageGuideUrl(), QStringLiteral("使い方ガイドを開く"), bar));
    outer->addWidget(bar);
    auto *page = new CenteredColumn(480, this);
    page->setScrollName(QStringLiteral("詳細設定"));
    outer->addWidget(page, 1);
    QVBoxLayout *column = page->column();

    m_codecSection = new FormSection(QStringLiteral("コーデック"), this, 48);
    m_codecList = new QWidget(m_codecSection);
    m_codecList->setObjectName(QStringLiteral("codecList"));
    m_codecLayout = new QVBoxLayout(m_codecList);
    m_codecLayout->setContentsMargins(0, 0, 0, 0);
    m_codecLayout->setSpacing(0);
    m_codecSection->addRow(m_codecList);
    m_codecSection->setNote(
        QStringLiteral("使用する音声コーデックと優先順位を設定します。上にあるものほど優先的に使われます。"
                       "チェックを外すと無効になります。"));
    column->addWidget(m_codecSection);

    auto *dtmfSection = new FormSection(QStringLiteral("DTMF"), this);
    m_dtmf = choice(dtmfSection);
    m_dtmf->setAccessibleName(QStringLiteral("送信方式"));
    // Each item carries its enum value as data. Picks and `refresh()` go by that value and not by
    // the index, so the items can be reordered without touching either.
    for (DtmfMode mode : {DtmfMode::autoMode, DtmfMode::rfc2833, DtmfMode::sipInfo, DtmfMode::inband}) {
        m_dtmf->addItem(dtmfModeText(mode), static_cast<int>(mode));
    }
    dtmfSection->addRow(formRow(AppIcon::Dialpad, captioned(QStringLiteral("送信方式"), m_dtmf, dtmfSection)));
    dtmfSection->setNote(
        QStringLiteral("通話中にダイヤルパッドを押したときの DTMF（プッシュ信号）の送信方式です。通常は"
                       "「オート」で問題ありません。"));
    column->addWidget(dtmfSection);
    // `activated` fires for picks by the user only, so setting the index in `refresh()` cannot
    // come back here as a new choice.
    connect(m_dtmf, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<DtmfMode>(m_dtmf->itemData(index).toInt());
        fireAndForget(TASK_LABEL(SipAccountAdvancedSettingsLogic::chooseDtmfMode), m_logic->chooseDtmfMode(mode));
    });

    auto *keepAliveSection = new FormSection(QStringLiteral("Keep-Alive"), this);
    m_keepAlive = choice(keepAliveSection);
    m_keepAlive->setAccessibleName(QStringLiteral("送信方法"));
    for (KeepAliveMethod method :
         {KeepAliveMethod::options, KeepAliveMethod::crlf, KeepAliveMethod::stun, KeepAliveMethod::none}) {
        m_keepAlive->addItem(keepAliveMethodText(method), static_cast<int>(method));
    }
    keepAliveSection->addRow(
        formRow(AppIcon::Sync, captioned(QStringLiteral("送信方法"), m_keepAlive, keepAliveSection)));
    m_interval = new FormTextField(QStringLiteral("送信間隔（秒）"), QStringLiteral("1〜99"), keepAliveSection);
    m_interval->setObjectName(QStringLiteral("intervalField"));
    // Length and validator keep the text to two digits at most, but an empty field, "0" and "00"
    // still get through. The range check in the logic's `save()` is what rejects them.
    m_interval->edit()->setMaxLength(2);
    m_interval->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,2}")), m_interval->edit()));
    m_interval->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_interval->edit()->setText(m_logic->intervalText());
    // The text flows one way after the initial `setText()`: `refresh()` does not write the field,
    // so a redraw leaves the cursor and a half-typed number alone.
    connect(m_interval->edit(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_logic->setIntervalText(text); });
    m_intervalRow = formRow(AppIcon::Tune, m_interval);
    keepAliveSection->addRow(m_intervalRow);
    keepAliveSection->setNote(
        QStringLiteral("Keep-Alive は NAT 越しの接続を維持するために定期的にパケットを送信します。"
                       "送信間隔は 1〜99 秒で指定できます。"));
    column->addWidget(keepAliveSection);
    connect(m_keepAlive, &QComboBox::activated, this, [this](int index) {
        const auto method = static_cast<KeepAliveMethod>(m_keepAlive->itemData(index).toInt());
        fireAndForget(TASK_LABEL(SipAccountAdvancedSettingsLogic::chooseKeepAliveMethod),
                      m_logic->chooseKeepAliveMethod(method));
    });

    m_encryptionSection = new FormSection(QStringLiteral("音声の暗号化"), this);
    m_encryption = choice(m_encryptionSection);
    m_encryption->setAccessibleName(QStringLiteral("暗号化"));
    for (MediaEncryption e : {MediaEncryption::autoMode, MediaEncryption::none, MediaEncryption::required}) {
        m_encryption->addItem(mediaEncryptionText(e), static_cast<int>(e));
    }
    m_encryptionSection->addRow(
        formRow(AppIcon::Lock, captioned(QStringLiteral("暗号化"), m_encryption, m_encryptionSection)));
    // Starts empty; the label is kept because its text depends on the chosen encryption and is
    // filled in by `refresh()`.
    m_encryptionNote = m_encryptionSection->setNote(QString());
    column->addWidget(m_encryptionSection);
    // Set once, since the transport cannot change while the page is open. When hidden, the
    // encryption value from the input is still returned unchanged by a save.
    m_encryptionSection->setVisible(m_logic->isTls());
    connect(m_encryption, &QComboBox::activated, this, [this](int index) {
        m_logic->chooseMediaEncryption(static_cast<MediaEncryption>(m_encryption->itemData(index).toInt()));
    });

    m_save = makeWideButton(QStringLiteral("保存"), AppIcon::Check, ButtonKind::Filled, false, this);
    m_save->setObjectName(QStringLiteral("advancedSaveButton"));
    connect(m_save, &QPushButton::clicked, this, [this] { m_logic->save(); });
    column->addWidget(m_save);
    column->addStretch(1);

    // The first `refresh()` has to come last, as it touches the combo boxes, the interval row, the
    // note and the codec list, all of which must exist by then.
    connect(m_logic, &SipAccountAdvancedSettingsLogic::changed, this, &SipAccountAdvancedSettingsScreen::refresh);
    refresh();
}

QCoro::Task<std::optional<AdvancedSettings>> SipAccountAdvancedSettingsScreen::open(QWidget *context,
                                                                                    AdvancedSettingsInput input)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    // Resumes when the page is popped. `close()` puts the settings into the QVariant, and the
    // caller gets them back from it here.
    const QVariant result = co_await navigator->push(new SipAccountAdvancedSettingsScreen(std::move(input)), routeName);
    // An empty QVariant does not convert, so leaving without a save ends as no result.
    if (!result.canConvert<AdvancedSettings>()) {
        co_return std::nullopt;
    }
    co_return result.value<AdvancedSettings>();
}

QWidget *SipAccountAdvancedSettingsScreen::encryptionSection() const { return m_encryptionSection; }

// Lists the rows in the order they were created, which `rebuildCodecs()` makes the displayed
// order. Only direct children are searched, so a row that has been detached from the list no
// longer counts.
QList<CodecRow *> SipAccountAdvancedSettingsScreen::codecRows() const
{
    return m_codecList->findChildren<CodecRow *>(QString(), Qt::FindDirectChildrenOnly);
}

void SipAccountAdvancedSettingsScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

void SipAccountAdvancedSettingsScreen::refresh()
{
    {
        // Setting the index here must not be taken for input. Writing all three boxes each time is
        // what snaps a refused pick back: if SIP INFO is picked while signed out, the logic still
        // holds the earlier mode and the box returns to it.
        const QSignalBlocker b1(m_dtmf), b2(m_keepAlive), b3(m_encryption);
        m_dtmf->setCurrentIndex(m_dtmf->findData(static_cast<int>(m_logic->dtmfMode())));
        m_keepAlive->setCurrentIndex(m_keepAlive->findData(static_cast<int>(m_logic->keepAliveMethod())));
        m_encryption->setCurrentIndex(m_encryption->findData(static_cast<int>(m_logic->mediaEncryption())));
    }
    m_intervalRow->setVisible(m_logic->intervalEnabled());
    m_interval->setError(m_logic->intervalError().value_or(QString()));
    m_encryptionNote->setText(mediaEncryptionNote(m_logic->mediaEncryption()));
    rebuildCodecs();
}

void SipAccountAdvancedSettingsScreen::rebuildCodecs()
{
    // This can run inside a signal of one of these rows, for instance when a click on a box leads
    // through `toggleCodec()` to `changed()`. Deleting the row at once would destroy the sender in
    // mid-call, so it is hidden and left to the event loop. Detaching it at once keeps it out of
    // `codecRows()` until then.
    for (CodecRow *row : codecRows()) {
        row->hide();
        row->deleteLater();
        row->setParent(nullptr);
    }
    // `takeAt()` hands over the layout item, and deleting that does not delete its widget. The
    // divider therefore needs its own `deleteLater()`, while the rows were already dealt with
    // above.
    while (QLayoutItem *item = m_codecLayout->takeAt(0)) {
        if (QWidget *w = item->widget(); w && !qobject_cast<CodecRow *>(w)) {
            w->deleteLater();
        }
        delete item;
    }
    auto add = [this](const QString &id, bool enabled) {
        auto *row = new CodecRow(id, enabled, m_logic->canUntick(id), m_codecList);
        connect(row, &CodecRow::toggled, this, [this](const QString &codec, bool enable) {
            fireAndForget(TASK_LABEL(SipAccountAdvancedSettingsLogic::toggleCodec),
                          m_logic->toggleCodec(codec, enable));
        });
        connect(row, &CodecRow::moveBy, this, [this](const QString &codec, int delta) {
            // The index is looked up at the click rather than stored when the row is built, so it
            // follows the current order.
            const int from = static_cast<int>(m_logic->codecs().indexOf(codec));
            fireAndForget(TASK_LABEL(SipAccountAdvancedSettingsLogic::reorderCodec),
                          m_logic->reorderCodec(from, from + delta));
        });
        connect(row, &CodecRow::dropped, this, &SipAccountAdvancedSettingsScreen::onDropped);
        m_codecLayout->addWidget(row);
        // A child created after its parent became visible starts out hidden, so it needs an
        // explicit show.
        row->show();
    };
    for (const QString &id : m_logic->codecs()) {
        add(id, true);
    }
    const QStringList disabled = m_logic->disabledCodecs();
    // The divider only makes sense between two groups, so it is left out when every supported
    // codec is enabled.
    if (!disabled.isEmpty()) {
        QWidget *line = makeDivider(m_codecList);
        m_codecLayout->addWidget(line);
        line->show();
    }
    for (const QString &id : disabled) {
        add(id, false);
    }
}

void SipAccountAdvancedSettingsScreen::onDropped(const QString &id, QPoint pos)
{
    // The enabled rows come first, in order: the drop lands before the row under the point.
    const QList<CodecRow *> rows = codecRows();
    // Counts the enabled rows whose centre lies above the drop, which gives the gap to insert
    // into. With three enabled rows, a drop between the centres of the second and third gives 2,
    // and one below them all gives 3.
    int target = 0;
    for (CodecRow *row : rows) {
        // Disabled rows have no place in the order, so a drop among them counts as the end of the
        // enabled ones.
        if (!row->isEnabledCodec() || row->isHidden()) {
            continue;
        }
        if (pos.y() > row->geometry().center().y()) {
            ++target;
        }
    }
    const int from = static_cast<int>(m_logic->codecs().indexOf(id));
    // The gaps right before and right after a row both leave it where it is: for row 1 these are 1
    // and 2. Stopping here spares a rebuild. A codec that is no longer enabled has index -1 and is
    // ignored too.
    if (from < 0 || target == from || target == from + 1) {
        return;
    }
    fireAndForget(TASK_LABEL(SipAccountAdvancedSettingsLogic::reorderCodec), m_logic->reorderCodec(from, target));
}

QCoro::Task<bool> SipAccountAdvancedSettingsScreen::askLogin(const QString &title, const QString &text)
{
    return askLoginDialog(this, title, text);
}

QCoro::Task<> SipAccountAdvancedSettingsScreen::openLogin() { return openUserLoginPage(this); }

void SipAccountAdvancedSettingsScreen::close(const std::optional<AdvancedSettings> &result)
{
    // Once the pop has succeeded, further calls do nothing, so a second click on save cannot pop
    // another page. If it reports false, the flag stays clear and a later call tries again.
    if (!m_closed) {
        m_closed = popPageWith(this, result ? QVariant::fromValue(*result) : QVariant());
    }
}
