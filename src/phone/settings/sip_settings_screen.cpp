/*
 * Builds the account page and carries input and state between its widgets and SipSettingsLogic.
 * Presses, keys and menu choices become a row number, clickRow or deleteRow turns that into an
 * account and asks the logic whether the action is allowed, and the logic's task is then started
 * without waiting for it. The way back is the changed signal: refresh reads the whole state again
 * and sets every part from it. The screen is also the logic's view, so messages, the editor and
 * the dialogs open from here. The add button and the switching overlay lie in no layout and are
 * placed by hand.
 */
#include "phone/settings/sip_settings_screen.h"

#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/theme/app_theme.h"
#include "phone/account_edit/sip_account_edit_screen.h"
#include "phone/phone_form.h"
#include "phone/settings/sip_sync_section.h"
#include "sip/ui/sync_deletion_dialog.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/accessible_rows.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/list_pages.h"
#include "ui/widgets/setting_help_icon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace {

// The key that runs the pencil of the focused card: the one that edits the selected item in
// desktop lists.
constexpr Qt::Key editKey = Qt::Key_F2;

} // namespace

// ---- the screen ------------------------------------------------------------------------------------

SipSettingsScreen::SipSettingsScreen(ActiveAccountChanged onActiveAccountChanged, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sipSettingsScreen"));
    // The screen is both the view and the QObject parent of the logic. It has to exist before the
    // model and the empty notice are built, since both use it.
    m_logic = new SipSettingsLogic(std::move(onActiveAccountChanged), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new TopBar(QStringLiteral("SIPアカウント"), this);
    bar->addActionWidget(new GuideHelpButton(AppVariant::usageGuideUrl(), QStringLiteral("使い方ガイドを開く"), bar));
    outer->addWidget(bar);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("sipSettingsBody"));
    m_stack = new QStackedLayout(m_body);
    m_stack->setStackingMode(QStackedLayout::StackOne);

    m_loadingView = makeLoadingPage(m_body);
    m_loadingView->setObjectName(QStringLiteral("sipSettingsLoading"));
    m_stack->addWidget(m_loadingView);

    m_content = new QWidget(m_body);
    auto *contentRow = new QHBoxLayout(m_content);
    contentRow->setContentsMargins(16, 8, 16, 12);
    // The column takes nearly all the width until it reaches its maximum of 480, then the two
    // stretches share the rest. With 1000 pixels, 968 remain inside the margins and about 244 stay
    // free on either side.
    auto *column = new QWidget(m_content);
    column->setMaximumWidth(480);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(10);
    m_hint = new PlainLabel(QStringLiteral("アカウントをタップして切り替え"), column);
    setPhoneText(m_hint, "subtitle");
    columnLayout->addWidget(m_hint);
    m_model = new AccountListModel(m_logic, this);
    m_list = new QListView(column);
    m_list->setObjectName(QStringLiteral("accountList"));
    Accessibility::describeRows(m_list, QStringLiteral("SIPアカウント"));
    Accessibility::setRowControls(m_list, [this](int row) {
        const QModelIndex index = m_model->index(row);
        const QRect card = m_list->visualRect(index);
        RowControl edit;
        // One per card: named after the account it edits, so that a listener tells them apart.
        edit.name = QStringLiteral("編集: ") + AccountCardDelegate::cardLines(m_model->accountAt(row)).constFirst();
        // editButtonRect answers in the list's viewport coordinates, while the control's rectangle
        // is relative to its card. For a card starting at y 200, a button at y 220 becomes y 20.
        edit.rect = AccountCardDelegate::editButtonRect(card).translated(-card.topLeft());
        edit.enabled = index.data(AccountListModel::EditableRole).toBool();
        // This only names the key; the press itself is handled in eventFilter.
        edit.shortcut = QKeySequence(editKey).toString();
        edit.press = [this, row] { clickRow(row, true); };
        return QList<RowControl>{edit};
    });
    m_list->setModel(m_model);
    m_list->setItemDelegate(new AccountCardDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Nothing is ever selected, but the current index still moves with the keyboard, and the key
    // handling in eventFilter relies on it.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(QStringLiteral("SIPアカウント"));
    // A press without a point, such as Enter, counts as a press on the card and not on its pencil.
    Accessibility::onRowPressed(m_list, [this](const QModelIndex &index, std::optional<QPoint> point) {
        clickRow(index.row(), point && AccountCardDelegate::editButtonRect(m_list->visualRect(index)).contains(*point));
    });
    // The filter sits on the list itself, not on its viewport, because key presses and the list's
    // own resizes and moves arrive there.
    m_list->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // For a scroll area the requested position is in viewport coordinates, which is what
        // indexAt expects. Empty space below the cards gives an invalid index and no menu.
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid() || !m_logic->canDelete(m_model->accountAt(index.row()))) {
            return;
        }
        // popup returns at once, so the menu must outlive this slot; it is allocated on the heap
        // and deletes itself when closed.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const int row = index.row();
        menu->addAction(appIcon(AppIcon::Delete, QColor::fromRgba(FormColors::red), 18), QStringLiteral("削除"), this,
                        [this, row] { deleteRow(row); });
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    columnLayout->addWidget(m_list, 1);
    m_empty = buildEmptyNotice(column);
    // The list and the notice have the same stretch, and refresh shows just one of them, so either
    // fills the space above the sync controls.
    columnLayout->addWidget(m_empty, 1);
    m_syncSection = new SipSyncSection(column);
    ToggleSwitch *syncSwitch = m_syncSection->syncSwitch();
    connect(syncSwitch, &QAbstractButton::clicked, this, [this, syncSwitch](bool value) {
        // The switch shows the stored value until the flow has decided.
        syncSwitch->setChecked(m_logic->syncEnabled());
        fireAndForget(TASK_LABEL(SipSettingsLogic::onSyncToggle), m_logic->onSyncToggle(value));
    });
    columnLayout->addWidget(m_syncSection);
    m_syncNow = new SyncNowButton(column);
    connect(m_syncNow, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::runManualSync), m_logic->runManualSync()); });
    columnLayout->addWidget(m_syncNow);
    contentRow->addStretch(1);
    contentRow->addWidget(column, 100);
    contentRow->addStretch(1);
    m_stack->addWidget(m_content);
    outer->addWidget(m_body, 1);

    // The status bar is a sibling of m_body, so the switching overlay, which covers only the body,
    // leaves it and the top bar free.
    m_statusBar = new SyncStatusBar(this);
    outer->addWidget(m_statusBar);

    // The button is a child of the body but in no layout, so that it can float over the list;
    // placeFloatingButton sets its position.
    m_fab = makeButton(QStringLiteral("追加"), ButtonKind::Filled, m_body);
    m_fab->setObjectName(QStringLiteral("addAccountButton"));
    m_fab->setIcon(appIcon(AppIcon::Add, Qt::white, 20));
    m_fab->setIconSize(QSize(20, 20));
    m_fab->setFixedHeight(48);
    connect(m_fab, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::addAccount), m_logic->addAccount()); });

    m_overlay = buildOverlay(m_body);

    // Connected before open, so that no change of the first load is missed. The direct refresh
    // shows the loading page, since the logic starts out as loading.
    connect(m_logic, &SipSettingsLogic::changed, this, &SipSettingsScreen::refresh);
    refresh();
    m_logic->open();
}

QCoro::Task<> SipSettingsScreen::open(QWidget *context, ActiveAccountChanged onActiveAccountChanged)
{
    // If no Navigator is found for the context, nothing is opened and the task completes at once.
    if (Navigator *navigator = Navigator::of(context)) {
        co_await navigator->push(new SipSettingsScreen(std::move(onActiveAccountChanged)), routeName);
    }
}

QWidget *SipSettingsScreen::buildEmptyNotice(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("emptyAccountsNotice"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 24, 8, 24);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(phoneIconLabel(AppIcon::Person, QColor(0xBD, 0xBA, 0xB3), 64, box), 0, Qt::AlignHCenter);
    auto *title = new PlainLabel(QStringLiteral("アカウントがありません"), box);
    title->setAlignment(Qt::AlignCenter);
    setPhoneText(title, "emptyTitle");
    layout->addWidget(title);
    // The text is only a starting value: it depends on whether the sync button is shown, so
    // refresh sets it again on every change.
    m_emptyHint = new PlainLabel(m_logic->emptyHint(), PlainLabel::Wrap::WordWrap, box);
    m_emptyHint->setObjectName(QStringLiteral("emptyAccountsHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    setPhoneText(m_emptyHint, "emptyHint");
    layout->addWidget(m_emptyHint);
    auto *add = makeButton(QStringLiteral("アカウントを追加"), ButtonKind::Filled, box);
    add->setObjectName(QStringLiteral("emptyAddButton"));
    add->setIcon(appIcon(AppIcon::Add, Qt::white, 20));
    add->setIconSize(QSize(20, 20));
    connect(add, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipSettingsLogic::addAccount), m_logic->addAccount()); });
    layout->addWidget(add, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

namespace {

// Catches every click without effect while an account is being switched to.
class SwitchingOverlay : public QWidget {
public:
    explicit SwitchingOverlay(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("switchingOverlay"));
        auto *layout = new QVBoxLayout(this);
        auto *card = new QFrame(this);
        card->setObjectName(QStringLiteral("switchingCard"));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(20, 16, 20, 16);
        row->setSpacing(12);
        row->addWidget(new ProgressRing(22, QColor::fromRgba(ThemeColors::primary), card));
        auto *text = new PlainLabel(QStringLiteral("アカウントを切り替えています…"), card);
        setPhoneText(text, "cardText");
        row->addWidget(text);
        layout->addStretch(1);
        layout->addWidget(card, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // An alpha of 89 out of 255 dims the page by about 35 percent and keeps it recognisable.
        p.fillRect(rect(), QColor(0, 0, 0, 89));
    }
    // An ignored mouse event would travel on to the parent widget; accepting it ends it here.
    // Double clicks are covered too, because QWidget's default handler passes them to
    // mousePressEvent.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

} // namespace

QWidget *SipSettingsScreen::buildOverlay(QWidget *parent)
{
    auto *overlay = new SwitchingOverlay(parent);
    // Starts hidden and without a geometry; refresh shows it while the logic is switching and fits
    // it to the body.
    overlay->hide();
    return overlay;
}

void SipSettingsScreen::refresh()
{
    m_stack->setCurrentWidget(m_logic->loading() ? m_loadingView : m_content);
    // The model has to be reloaded first, because the row count below decides between the list and
    // the empty notice.
    m_model->reload();
    const bool any = m_model->rowCount() > 0;
    m_hint->setVisible(any);
    m_list->setVisible(any);
    m_empty->setVisible(!any);
    m_emptyHint->setText(m_logic->emptyHint());
    // The empty notice has its own add button, so the floating one appears only beside a filled
    // list.
    m_fab->setVisible(!m_logic->loading() && any);
    const bool sync = m_logic->showsSyncControls();
    m_syncSection->setVisible(sync);
    m_syncNow->setVisible(sync);
    const bool busy = m_logic->syncBusy();
    m_syncSection->showState(m_logic->syncEnabled(), busy, m_logic->syncSubtitle());
    m_syncNow->setBusy(busy);
    m_overlay->setVisible(m_logic->switching());
    // isVisible is also false while a parent is hidden, so before the screen is shown this step is
    // skipped; resizeEvent sets the geometry as well.
    if (m_overlay->isVisible()) {
        m_overlay->setGeometry(m_body->rect());
        m_overlay->raise();
    }
    // Showing or hiding the sync controls changes the list's height. If the layout settles only
    // later, the list's resize event brings eventFilter here again.
    placeFloatingButton();
}

void SipSettingsScreen::placeFloatingButton()
{
    // Without a layout nothing else sizes the button, and its width is needed below. With the
    // list's corner at (480, 500) and a button of 100 by 48, it lands at (372, 444). mapTo
    // requires m_body to stay an ancestor of the list.
    m_fab->adjustSize();
    // Over the lower right corner of the list, clear of the sync controls below it.
    const QPoint corner = m_list->mapTo(m_body, m_list->rect().bottomRight());
    m_fab->move(corner.x() - m_fab->width() - 8, corner.y() - m_fab->height() - 8);
    m_fab->raise();
    // Raising the button has just put it above the overlay too, where it could be pressed during a
    // switch, so the overlay goes back on top.
    if (m_overlay->isVisible()) {
        m_overlay->raise();
    }
}

void SipSettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the overlay, so it has to be fitted to the body after each resize.
    m_overlay->setGeometry(m_body->rect());
    placeFloatingButton();
}

void SipSettingsScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::pageBackground));
}

bool SipSettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Resizes and moves are only observed: the event still reaches the list, because the base
    // class's filter lets it pass.
    if ((watched == m_list && event->type() == QEvent::Resize)
        || (watched == m_list && event->type() == QEvent::Move)) {
        placeFloatingButton();
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_list->currentIndex();
        // The key is consumed even when deleteRow does nothing because the account may not be
        // deleted, so the list does not handle it as well.
        if (current.isValid() && key->key() == Qt::Key_Delete) {
            deleteRow(current.row());
            return true;
        }
        // Enter comes through the row hook; Space presses the row too.
        if (current.isValid() && key->key() == Qt::Key_Space) {
            clickRow(current.row(), false);
            return true;
        }
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // The pencil of the focused card, from the keyboard.
        auto *key = static_cast<QKeyEvent *>(event);
        // Only the bare key counts; together with Shift, Ctrl or Alt it goes on to the list.
        if (key->key() == editKey && key->modifiers() == Qt::NoModifier && m_list->currentIndex().isValid()) {
            clickRow(m_list->currentIndex().row(), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SipSettingsScreen::clickRow(int row, bool onEditButton)
{
    // Callers hold plain row numbers, and the list may have become shorter since they were taken,
    // for example while a menu was open.
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    // A copy, handed on by value: the started task can outlast the next reload of the model.
    const SipAccount account = m_model->accountAt(row);
    if (onEditButton) {
        if (m_logic->canEdit(account)) {
            fireAndForget(TASK_LABEL(SipSettingsLogic::editAccount), m_logic->editAccount(account));
        }
        // A press on the pencil ends here even if the account cannot be edited, so it does not
        // switch accounts by accident.
        return;
    }
    if (m_logic->canActivate(account)) {
        fireAndForget(TASK_LABEL(SipSettingsLogic::setActive), m_logic->setActive(account));
    }
}

void SipSettingsScreen::deleteRow(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const SipAccount account = m_model->accountAt(row);
    // The Delete key comes here without any earlier check, unlike the context menu, so the
    // permission is asked here for both. The confirmation follows in the logic.
    if (m_logic->canDelete(account)) {
        fireAndForget(TASK_LABEL(SipSettingsLogic::deleteAccount), m_logic->deleteAccount(account));
    }
}

QWidget *SipSettingsScreen::syncSection() const { return m_syncSection; }
QPushButton *SipSettingsScreen::syncNowButton() const { return m_syncNow; }
PlainLabel *SipSettingsScreen::syncSubtitle() const { return m_syncSection->subtitle(); }

void SipSettingsScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<std::optional<AccountEditResult>> SipSettingsScreen::openEditor(std::optional<SipAccount> account)
{
    co_return co_await SipAccountEditScreen::open(this, std::move(account));
}

QCoro::Task<bool> SipSettingsScreen::confirmDelete(const QString &title, const QString &text)
{
    // Not a coroutine itself: the dialog's task is handed straight to the caller, who awaits it.
    return confirmDeleteDialog(this, title, text);
}

QCoro::Task<std::optional<SyncDeletionDecisions>> SipSettingsScreen::askDeletionDecisions(QList<SipAccount> candidates)
{
    co_return co_await SyncDeletionDialog::show(this, std::move(candidates));
}

QCoro::Task<> SipSettingsScreen::nextFrame()
{
    // One pass of the event loop: the overlay is painted before the work starts.
    QTimer timer;
    // The timer lives in the coroutine's frame and so outlasts the suspension. It needs a running
    // event loop; without one the task would not complete.
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}
