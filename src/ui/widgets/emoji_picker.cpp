/*
 * Fills a grid of emoji from one of three sources: the search text when there is any, the recent
 * list, or one catalog group. Changing category, typing and showing the widget all end in
 * refresh(), which gathers emoji and names as parallel lists and hands them to fill(). The first
 * names may be fallbacks, so renameShown() replaces them in place once EmojiNames has loaded.
 * Click and Enter both reach choose(), which stores the emoji among the recents and then emits
 * emojiSelected; the sheet passes that emoji on as the result of an awaited coroutine.
 */
#include "ui/widgets/emoji_picker.h"

#include "base/one_shot.h"
#include "core/log/debug_logger.h"
#include "platform/preferences.h"
#include "ui/accessibility.h"
#include "ui/accessible_rows.h"
#include "ui/plain_label.h"
#include "ui/widgets/emoji_catalog.h"
#include "ui/widgets/emoji_font.h"
#include "ui/widgets/emoji_names.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Used both as the grid's step and as each item's size hint, so the two stay equal. A 26 pixel
// emoji leaves 14 pixels over in a cell.
constexpr int cell = 40;
constexpr int emojiPixels = 26;
// "🕘": the recent emoji's place in the bar.
const QString recentIcon = QStringLiteral("\U0001F558");

// The category's name in the bar's tooltip (Unicode's group name when it is not known here).
QString groupTitle(const QString &group)
{
    // The keys must match the catalog's group names exactly, ampersand included; a name that
    // differs is shown untranslated.
    static const QHash<QString, QString> titles{
        {QStringLiteral("Smileys & Emotion"), QStringLiteral("顔と感情")},
        {QStringLiteral("People & Body"), QStringLiteral("人と体")},
        {QStringLiteral("Animals & Nature"), QStringLiteral("動物と自然")},
        {QStringLiteral("Food & Drink"), QStringLiteral("食べ物と飲み物")},
        {QStringLiteral("Travel & Places"), QStringLiteral("旅行と場所")},
        {QStringLiteral("Activities"), QStringLiteral("アクティビティ")},
        {QStringLiteral("Objects"), QStringLiteral("物")},
        {QStringLiteral("Symbols"), QStringLiteral("記号")},
        {QStringLiteral("Flags"), QStringLiteral("旗")},
    };
    return titles.value(group, group);
}
} // namespace

// Builds the widgets from top to bottom. The category handlers use m_search, which is created
// further down, so no category button may be checked before showCategory() runs at the end.
EmojiPicker::EmojiPicker(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emojiPicker"));
    setFixedHeight(pickerHeight);
    setAttribute(Qt::WA_StyledBackground);
    // The Japanese names come in after the grid was first filled.
    EmojiNames::loaded().listen(this, [this] { renameShown(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("emojiCategoryBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    barLayout->setSpacing(0);
    m_categories = new QButtonGroup(this);
    m_categories->setExclusive(true);
    const QFont barFont = emojiFont(font(), 18);
    auto addCategory = [&](int category, const QString &icon, const QString &name) {
        auto *b = new QToolButton(bar);
        b->setText(icon);
        b->setFont(barFont);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setToolTip(name);
        // A page tab of the grid, the one shown read as selected: pressing it (a click, Space,
        // its accessible "Press") shows its emoji.
        Accessibility::describe(b, QAccessible::PageTab, name);
        b->setMinimumSize(32, 32);
        // The buttons widen with the bar to fill it, but do not shrink below 32 pixels.
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Ids are shifted by one because QButtonGroup takes -1 as a request for an automatic id.
        // The recents (-1) get id 0 and the first group (0) gets id 1; the handlers subtract the
        // one again.
        m_categories->addButton(b, category + 1);
        m_categoryButtons << b;
        barLayout->addWidget(b);
    };
    addCategory(-1, recentIcon, QStringLiteral("最近使った絵文字"));
    const QList<EmojiGroup> &groups = EmojiCatalog::groups();
    for (int i = 0; i < groups.size(); ++i) {
        addCategory(i, groups[i].icon, groupTitle(groups[i].name));
    }
    Accessibility::describe(bar, QAccessible::PageTabList, QString());
    // Whatever checks a category (a click, a key, an accessible "Press") shows it; a click on
    // the category shown ends a search.
    connect(m_categories, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // An exclusive group also reports the button that was unchecked, which is skipped here.
        // The comparison with m_category stops showCategory() from calling itself, since it checks
        // the button too.
        if (checked && id - 1 != m_category) {
            m_search->clear();
            showCategory(id - 1);
        }
    });
    connect(m_categories, &QButtonGroup::idClicked, this, [this](int id) {
        if (id - 1 == m_category) {
            m_search->clear();
        }
    });
    layout->addWidget(bar);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("emojiPickerLine"));
    line->setFixedHeight(1);
    layout->addWidget(line);

    m_stack = new QStackedWidget(this);
    m_grid = new QListWidget(m_stack);
    m_grid->setObjectName(QStringLiteral("emojiGrid"));
    m_grid->setAccessibleName(QStringLiteral("絵文字"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    // Lets the view measure one item for all; this holds because fill() gives every item the same
    // size hint.
    m_grid->setUniformItemSizes(true);
    m_grid->setGridSize(QSize(cell, cell));
    m_grid->setFont(emojiFont(font(), emojiPixels));
    m_grid->setFrameShape(QFrame::NoFrame);
    // Without selection the grid still has a current item, which is what Enter chooses.
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setMouseTracking(true);
    // An emoji is chosen by a click, by Enter on the current one and by its accessible "Press".
    Accessibility::describeRows(m_grid, QStringLiteral("絵文字"));
    connect(m_grid, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_grid->row(item)); });
    // Key presses go to the focused grid and not to the picker, so they are caught by a filter.
    m_grid->installEventFilter(this);
    m_stack->addWidget(m_grid);
    m_empty = new PlainLabel(QStringLiteral("No Recents"), m_stack);
    m_empty->setObjectName(QStringLiteral("emojiPickerEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_empty);
    layout->addWidget(m_stack, 1);

    auto *searchBar = new QWidget(this);
    auto *searchLayout = new QHBoxLayout(searchBar);
    searchLayout->setContentsMargins(8, 6, 8, 6);
    m_search = new QLineEdit(searchBar);
    m_search->setObjectName(QStringLiteral("emojiSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setAccessibleName(QStringLiteral("絵文字を検索"));
    m_search->setClearButtonEnabled(true);
    // clear() raises textChanged as well when there was text, so emptying the field is enough to
    // bring the category's emoji back.
    connect(m_search, &QLineEdit::textChanged, this, &EmojiPicker::refresh);
    searchLayout->addWidget(m_search);
    layout->addWidget(searchBar);

    // Has to come last: refresh() reads the search field and fills the grid and stack made above.
    showCategory(-1);
}

QStringList EmojiPicker::recents()
{
    try {
        // A list that was never stored counts as empty; a failed read is logged and gives an empty
        // list too, so callers need no handling of their own.
        return Preferences::instance().getStringList(recentsKey).value_or(QStringList());
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("絵文字: 最近使った絵文字を読めません"), std::current_exception());
        return {};
    }
}

void EmojiPicker::remember(const QString &emoji)
{
    QStringList list = recents();
    // Removing before prepending keeps each emoji once: with A, B, C stored, choosing C gives C,
    // A, B.
    list.removeAll(emoji);
    list.prepend(emoji);
    // A new emoji on a full list makes 33 entries, and the oldest, at the end, is dropped.
    while (list.size() > maxRecents) {
        list.removeLast();
    }
    try {
        Preferences::instance().setStringList(recentsKey, list);
    } catch (...) {
        DebugLogger::instance().log(QStringLiteral("絵文字: 最近使った絵文字を保存できません"),
                                    std::current_exception());
    }
}

void EmojiPicker::showCategory(int category)
{
    const int count = static_cast<int>(EmojiCatalog::groups().size());
    // Out-of-range values are moved to the nearest end: with 9 groups, 12 becomes 8 and -5 becomes
    // -1. The member is set before the button is checked, so the toggle handler finds the category
    // already current and does nothing.
    m_category = std::clamp(category, -1, count - 1);
    if (QAbstractButton *b = m_categories->button(m_category + 1)) {
        b->setChecked(true);
    }
    // Runs even when the category has not changed, which is how the recents are read afresh.
    refresh();
}

void EmojiPicker::refresh()
{
    QStringList emoji;
    QStringList names;
    const QString query = m_search->text().trimmed();
    // A search covers the whole catalog and wins over the category, which stays checked and
    // returns once the field is empty. A query of blanks alone counts as empty.
    if (!query.isEmpty()) {
        for (const EmojiEntry &e : EmojiCatalog::search(query)) {
            emoji << e.emoji;
            names << e.name;
        }
    } else if (m_category < 0) {
        emoji = recents();
        // Recents are stored without names, so the emoji itself serves as the fallback name.
        names = emoji;
    } else {
        for (const EmojiEntry &e : EmojiCatalog::groups().at(m_category).entries) {
            emoji << e.emoji;
            names << e.name;
        }
    }
    for (int i = 0; i < emoji.size(); ++i) {
        // The first call here may start the reading of the name tables; until they are in, it
        // returns the name passed as second argument.
        names[i] = EmojiNames::japanese(emoji.at(i), names.at(i));
    }
    fill(emoji, names);
    // An empty search shows an empty grid; only the recent emoji have a text of their own.
    m_stack->setCurrentWidget(emoji.isEmpty() && query.isEmpty() ? static_cast<QWidget *>(m_empty) : m_grid);
}

void EmojiPicker::fill(const QStringList &emoji, const QStringList &names)
{
    // Painting is held back during the rebuild, so the grid is not drawn half filled.
    m_grid->setUpdatesEnabled(false);
    m_grid->clear();
    for (int i = 0; i < emoji.size(); ++i) {
        auto *item = new QListWidgetItem(emoji[i]);
        item->setTextAlignment(Qt::AlignCenter);
        item->setSizeHint(QSize(cell, cell));
        // The tooltip also stores the name: renameShown() reads it back as the fallback.
        item->setToolTip(names.value(i));
        item->setData(Qt::AccessibleTextRole, names.value(i));
        m_grid->addItem(item);
    }
    m_grid->scrollToTop();
    m_grid->setUpdatesEnabled(true);
}

void EmojiPicker::renameShown()
{
    // Changes the items in place instead of calling refresh(), so the scroll position and the
    // current item stay. An emoji without a Japanese name gets its present tooltip again.
    for (int i = 0; i < m_grid->count(); ++i) {
        QListWidgetItem *item = m_grid->item(i);
        const QString name = EmojiNames::japanese(item->text(), item->toolTip());
        item->setToolTip(name);
        item->setData(Qt::AccessibleTextRole, name);
    }
}

QStringList EmojiPicker::shownEmoji() const
{
    QStringList out;
    if (m_stack->currentWidget() != m_grid) {
        return out;
    }
    for (int i = 0; i < m_grid->count(); ++i) {
        out << m_grid->item(i)->text();
    }
    return out;
}

bool EmojiPicker::isEmptyTextShown() const { return m_stack->currentWidget() == m_empty; }

void EmojiPicker::choose(int index)
{
    if (index < 0 || index >= m_grid->count()) {
        return;
    }
    // Copied out of the item before the signal, because a receiver that causes a refill would
    // delete the item.
    const QString emoji = m_grid->item(index)->text();
    // Only the stored list changes here; the grid is not refilled, so its order does not shift
    // under the pointer.
    remember(emoji);
    emit emojiSelected(emoji);
}

bool EmojiPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The row is -1 when no item is current; the key then goes on to the default handling. A
        // key that chose an emoji is consumed.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_grid->currentRow() >= 0) {
            choose(m_grid->currentRow());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EmojiPicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opens on the recent emoji, as they are now.
    m_search->clear();
    // Needed besides clear(), which raises no signal on an empty field and would leave old recents
    // in the grid.
    showCategory(-1);
}

// ---- the sheet --------------------------------------------------------------------------------------

EmojiPickerSheet::EmojiPickerSheet(QWidget *parent) : ModalLayer(Placement::Bottom, parent)
{
    setAccessibleName(QStringLiteral("絵文字"));
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(0, 12, 0, 8);
    layout->setSpacing(0);
    m_picker = new EmojiPicker(card());
    layout->addWidget(m_picker);
    connect(m_picker, &EmojiPicker::emojiSelected, this, [this](const QString &emoji) { finish(emoji); });
}

QCoro::Task<std::optional<QString>> EmojiPickerSheet::showIn(QWidget *context)
{
    auto slot = resultSlot();
    openOver(context);
    const QVariant value = co_await *slot;
    // Tested before the conversion, since toString() turns an invalid value into an empty string
    // that would look like a choice. After the wait only the local value is used, no member of the
    // sheet.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toString();
}

QCoro::Task<std::optional<QString>> EmojiPickerSheet::pick(QWidget *context)
{
    auto *sheet = new EmojiPickerSheet;
    co_return co_await sheet->showIn(context);
}
