/*
 * Builds a dialog with one row per listed account and turns taps on the rows into decisions. A tap
 * calls back into the dialog, which changes its state and then refreshes every row from it, so the
 * answer comes from the state and not from the buttons. When the dialog finishes, aboutToFinish()
 * puts the decisions into a shared holder, or empties it if the user did not decide. ask() keeps
 * its own reference to that holder, because it reads the result when the dialog itself may be
 * gone.
 */
#include "sip/ui/sync_deletion_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/theme_paint.h"
#include "ui/accessibility.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/widget_icons.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int introTextSize = 13;
constexpr int titleTextSize = 14;
constexpr int subtitleTextSize = 12;
constexpr int segmentIconSize = 18;
// Alpha comes first (0xAARRGGBB), so this is an opaque grey.
constexpr QRgb subtitleColor = 0xFF757575;

QPushButton *makeSegment(const QString &text, WidgetIcon icon, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Checkable alone would let both segments be on or both off; the button group in CandidateRow
    // makes them exclusive.
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(widgetIcon(icon, QColor::fromRgba(ThemeColors::primary), segmentIconSize));
    button->setIconSize(QSize(segmentIconSize, segmentIconSize));
    return button;
}

} // namespace

// One line of plain text, cut with an ellipsis when it is wider than the row. It paints the text
// itself, so a name that looks like markup is shown as it is.
class SyncDeletionDialog::TextLine : public QWidget {
public:
    TextLine(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
        : QWidget(parent), m_text(text), m_color(color)
    {
        setFont(font);
        // The text is painted by hand, so assistive tools learn it only from this description.
        Accessibility::describe(this, QAccessible::StaticText, text);
        // Keeps the full text reachable when the painted one is cut.
        setToolTip(plainToolTip(text));
        // The ignored width, with the minimum width of 0 below, lets the layout make the line
        // narrower than its text. Otherwise a long name would widen the dialog instead of being
        // cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    const QString &text() const { return m_text; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(m_text), metrics.height());
    }
    QSize minimumSizeHint() const override { return QSize(0, QFontMetrics(font()).height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_color);
        // Cut at each paint against the current width, so a resize needs no stored short form.
        const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString m_text;
    QColor m_color;
};

SyncDeletionDialog::CandidateRow::CandidateRow(
    const SipAccount &account, SyncDeletionChoice choice,
    std::function<void(const QString &syncId, SyncDeletionChoice choice)> onSelected, QWidget *parent)
    : QWidget(parent), m_syncId(account.syncId().value_or(QString()))
{
    setObjectName(QStringLiteral("syncDeletionRow"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(2);

    m_title = new TextLine(SyncDeletionDialog::titleFor(account),
                           ThemePaint::pixelFont(QFont(), titleTextSize, QFont::DemiBold),
                           QColor::fromRgba(ThemeColors::strongText), this);
    m_subtitle = new TextLine(account.sipUri(), ThemePaint::pixelFont(QFont(), subtitleTextSize, QFont::Normal),
                              QColor::fromRgba(subtitleColor), this);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);

    auto *selector = new QWidget(this);
    selector->setObjectName(QStringLiteral("syncChoiceSelector"));
    auto *segments = new QHBoxLayout(selector);
    segments->setContentsMargins(0, 8, 0, 0);
    segments->setSpacing(0);
    m_keep =
        makeSegment(QStringLiteral("対象外で残す"), WidgetIcon::CloudOff, QStringLiteral("syncChoiceKeep"), selector);
    m_delete = makeSegment(QStringLiteral("削除する"), WidgetIcon::DeleteOutline, QStringLiteral("syncChoiceDelete"),
                           selector);
    segments->addWidget(m_keep);
    segments->addWidget(m_delete);
    segments->addStretch(1);
    // In an exclusive group a tap on one segment unchecks the other, and a tap on the checked one
    // leaves it checked. The tap is still reported then, and choosing the same value again changes
    // nothing.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_keep);
    group->addButton(m_delete);
    layout->addWidget(selector);

    showChoice(choice);
    connect(m_keep, &QPushButton::clicked, this,
            [this, onSelected] { onSelected(m_syncId, SyncDeletionChoice::keepLocally); });
    connect(m_delete, &QPushButton::clicked, this,
            [this, onSelected] { onSelected(m_syncId, SyncDeletionChoice::deleteAccount); });
}

QString SyncDeletionDialog::CandidateRow::title() const { return m_title->text(); }

QString SyncDeletionDialog::CandidateRow::subtitle() const { return m_subtitle->text(); }

QPushButton *SyncDeletionDialog::CandidateRow::segment(SyncDeletionChoice choice) const
{
    return choice == SyncDeletionChoice::deleteAccount ? m_delete : m_keep;
}

// Reads the buttons, not the dialog's state, so it tells what the row displays.
SyncDeletionChoice SyncDeletionDialog::CandidateRow::shownChoice() const
{
    return m_delete->isChecked() ? SyncDeletionChoice::deleteAccount : SyncDeletionChoice::keepLocally;
}

// setChecked() does not emit clicked, the one signal the row listens to, so showing a choice never
// calls onSelected and onChoice() can refresh the tapped row without a loop. The group refuses to
// uncheck its checked button: going from keep to delete, the first call has no effect, and
// checking m_delete then unchecks m_keep.
void SyncDeletionDialog::CandidateRow::showChoice(SyncDeletionChoice choice)
{
    m_keep->setChecked(choice == SyncDeletionChoice::keepLocally);
    m_delete->setChecked(choice == SyncDeletionChoice::deleteAccount);
}

SyncDeletionDialog::State::State(const QList<SipAccount> &candidates)
{
    for (const auto &account : candidates) {
        if (!account.syncId()) {
            continue;
        }
        // Two candidates with the same sync id get two rows but share one map entry, hence one
        // choice. The refresh of all rows in onChoice() keeps both in step.
        m_listed << account;
        m_choices.insert(*account.syncId(), SyncDeletionChoice::keepLocally);
    }
}

SyncDeletionChoice SyncDeletionDialog::State::choiceFor(const QString &syncId) const
{
    return m_choices.value(syncId, SyncDeletionChoice::keepLocally);
}

void SyncDeletionDialog::State::choose(const QString &syncId, SyncDeletionChoice choice)
{
    // Looks the id up instead of using operator[], which would insert an unlisted id and carry it
    // into the decisions.
    const auto it = m_choices.find(syncId);
    if (it != m_choices.end()) {
        *it = choice;
    }
}

// Rows the user never touched are included as keepLocally, so deciding without a single tap opts
// every listed account out of the synchronisation.
SyncDeletionDecisions SyncDeletionDialog::State::decisions() const { return SyncDeletionDecisions{m_choices}; }

QString SyncDeletionDialog::titleFor(const SipAccount &account)
{
    return account.label().isEmpty() ? QStringLiteral("(名前なし)") : account.label();
}

SyncDeletionDialog::SyncDeletionDialog(const QList<SipAccount> &candidates, QWidget *parent)
    : InWindowDialog(parent), m_state(candidates)
{
    setObjectName(QStringLiteral("syncDeletionDialog"));
    setTitle(QStringLiteral("hub から削除されたアカウント"));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("syncDeletionContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *intro = new PlainLabel(QStringLiteral("以下のアカウントが hub から削除されています。端末からも削除するか、"
                                                "ローカルに残して同期対象外にするかを選んでください。"),
                                 PlainLabel::Wrap::WordWrap, content);
    intro->setObjectName(QStringLiteral("syncDeletionIntro"));
    intro->setFont(ThemePaint::pixelFont(QFont(), introTextSize, QFont::Normal));
    intro->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(intro);

    bool first = true;
    for (const auto &account : m_state.listed()) {
        // Dividers stand between rows only: three rows get two.
        if (!first) {
            layout->addWidget(makeDivider(content));
        }
        first = false;
        // listed() holds only accounts with a sync id, so the optional dereferenced here has a
        // value.
        auto *row = new CandidateRow(
            account, m_state.choiceFor(*account.syncId()),
            [this](const QString &syncId, SyncDeletionChoice choice) { onChoice(syncId, choice); }, content);
        layout->addWidget(row);
        m_rows << row;
    }
    setContent(content);

    // The order of these two calls must match laterIndex (0) and decideIndex (1), since the result
    // is compared with those numbers.
    addButton(QStringLiteral("あとで"));
    addButton(QStringLiteral("決定"), ButtonRole::Filled);
    setDefaultButton(decideIndex);
    setDismissible(false);
}

void SyncDeletionDialog::onChoice(const QString &syncId, SyncDeletionChoice choice)
{
    // The state changes first, because the loop below reads it back for each row.
    m_state.choose(syncId, choice);
    // Every row shows what the state holds.
    for (auto *row : std::as_const(m_rows)) {
        row->showChoice(m_state.choiceFor(row->syncId()));
    }
}

// Only a valid value equal to decideIndex counts as a decision. The validity test keeps a finish
// without a button apart from a real index, as toInt() turns an invalid value into 0. Any other
// outcome empties the holder, so ask() yields nothing.
void SyncDeletionDialog::aboutToFinish(const QVariant &value)
{
    if (value.isValid() && value.toInt() == decideIndex) {
        *m_captured = m_state.decisions();
    } else {
        m_captured->reset();
    }
}

void SyncDeletionDialog::keyPressEvent(QKeyEvent *event)
{
    // Esc postpones, as "あとで" does; only a tap outside is ignored.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Finishes with the same index as the postponing button and returns, so the base class
        // does not handle this key press too. Esc together with a modifier does go to the base
        // class.
        done(laterIndex);
        event->accept();
        return;
    }
    InWindowDialog::keyPressEvent(event);
}

QCoro::Task<std::optional<SyncDeletionDecisions>> SyncDeletionDialog::ask(QWidget *context)
{
    // Only locals once it is shown: the dialog deletes itself after it has finished.
    const auto captured = m_captured;
    const int chosen = co_await showIn(context);
    // The holder is tested besides the index, because dereferencing an empty optional is undefined
    // behaviour.
    if (chosen != decideIndex || !*captured) {
        co_return std::nullopt;
    }
    const SyncDeletionDecisions decisions = **captured;
    co_return decisions;
}

QCoro::Task<std::optional<SyncDeletionDecisions>> SyncDeletionDialog::show(QWidget *context,
                                                                           QList<SipAccount> candidates)
{
    // Nothing here deletes the dialog, as it does so itself after finishing; the pointer must not
    // be used once the wait below is over.
    auto *dialog = new SyncDeletionDialog(candidates);
    auto asking = dialog->ask(context);
    const std::optional<SyncDeletionDecisions> decisions = co_await std::move(asking);
    co_return decisions;
}
