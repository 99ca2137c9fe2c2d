/*
 * Builds a bottom sheet with one button per option and reports the chosen option as its index in
 * the list. The constructor lays out handle, title and scrolling rows; a click calls finish() with
 * the row's index, which fills the result slot of ModalLayer. showIn() opens the sheet and awaits
 * that slot, and pick() does the same for a sheet it creates itself. Cancelling, or failing to
 * open, gives an empty optional.
 */
#include "ui/option_sheet.h"

#include "base/one_shot.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Layout spacing is zero, so these add up directly: the title starts 10 + 4 + 14 = 28 pixels below
// the top of the card.
constexpr int handleTop = 10;
constexpr int handleHeight = 4;
constexpr int handleBottom = 14;
constexpr int listBottom = 16;
} // namespace

OptionSheet::OptionSheet(const QString &title, const QList<SheetOption> &options, QWidget *parent)
    : ModalLayer(Placement::Bottom, parent)
{
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(0, handleTop, 0, listBottom);
    layout->setSpacing(0);

    auto *handle = new QFrame(card());
    handle->setObjectName(QStringLiteral("sheetHandle"));
    handle->setFixedSize(32, handleHeight);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(handleBottom);

    m_title = new PlainLabel(title, PlainLabel::Wrap::WordWrap, card());
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    m_title->setVisible(!title.isEmpty());
    layout->addWidget(m_title);

    auto *scroll = new ModalScrollArea(card());
    // Has no parent yet; it is handed to the scroll area by setContent() once the rows are in.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("modalScrollContent"));
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QIcon check = appIcon(AppIcon::Check, QColor::fromRgba(ThemeColors::primary));
    // When any row carries an icon, the others get an empty one so all labels line up.
    const bool anyIcon = std::any_of(options.begin(), options.end(),
                                     [](const SheetOption &o) { return o.selected || !o.icon.isNull(); });
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    const QIcon empty(blank);
    for (int i = 0; i < options.size(); ++i) {
        const SheetOption &option = options[i];
        if (option.dividerBefore) {
            auto *divider = new QFrame(m_list);
            divider->setObjectName(QStringLiteral("sheetDivider"));
            divider->setFixedHeight(1);
            rows->addWidget(divider);
        }
        const bool twoLines = !option.subtitle.isEmpty();
        // A two-line row leaves the button text empty, as the label and subtitle are drawn by
        // child labels instead.
        auto *button = makeButton(twoLines ? QString() : option.label, ButtonKind::SheetOption, m_list);
        button->setProperty("selected", option.selected ? QStringLiteral("true") : QStringLiteral("false"));
        if (option.destructive) {
            setDestructive(button, true);
        }
        // An option's own icon wins over the check mark. Such a selected row is still marked by
        // the "selected" property and the accessible description.
        if (!option.icon.isNull()) {
            button->setIcon(option.icon);
        } else if (option.selected) {
            button->setIcon(check);
        } else if (anyIcon) {
            button->setIcon(empty);
        }
        button->setIconSize(QSize(22, 22));
        // Set explicitly because a two-line button has no text to derive a name from.
        button->setAccessibleName(twoLines ? option.label + QStringLiteral("、") + option.subtitle : option.label);
        // The check mark of the current choice, as assistive technology reads it.
        if (option.selected) {
            button->setAccessibleDescription(QStringLiteral("選択中"));
        }
        if (twoLines) {
            // The label and its subtitle in a column, after the icon's place.
            const QIcon icon = button->icon();
            // The icon moves into a label of the row layout; left on the button, it would be
            // painted a second time.
            button->setIcon(QIcon());
            auto *row = new QHBoxLayout(button);
            row->setContentsMargins(24, 10, 24, 10);
            row->setSpacing(12);
            // The transparent placeholder is not a null icon, so it gets a label too and keeps the
            // columns aligned: text starts at 24 + 22 + 12 = 58 pixels in rows with or without a
            // real icon. If no row has one, text starts at 24.
            if (!icon.isNull()) {
                auto *iconLabel = new QLabel(button);
                iconLabel->setPixmap(icon.pixmap(QSize(22, 22), button->devicePixelRatioF()));
                iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
                row->addWidget(iconLabel, 0, Qt::AlignVCenter);
            }
            auto *column = new QVBoxLayout();
            column->setSpacing(2);
            auto *title = new PlainLabel(option.label, button);
            title->setObjectName(QStringLiteral("sheetOptionTitle"));
            auto *subtitle = new PlainLabel(option.subtitle, PlainLabel::Wrap::WordWrap, button);
            subtitle->setObjectName(QStringLiteral("sheetOptionSubtitle"));
            if (option.destructive) {
                setTextTone(title, TextTone::Danger);
            }
            for (QLabel *l : {static_cast<QLabel *>(title), static_cast<QLabel *>(subtitle)}) {
                // Lets clicks on the text fall through to the button underneath.
                l->setAttribute(Qt::WA_TransparentForMouseEvents);
                column->addWidget(l);
            }
            row->addLayout(column, 1);
            // QPushButton computes its size hint from its own text and icon and ignores a layout
            // set on it, so the height of the two lines has to be imposed.
            button->setMinimumHeight(row->sizeHint().height());
        }
        repolish(button);
        // The index is captured by value and counts options only: with a divider before the third
        // option, that row still gives 2. m_buttons uses the same numbering.
        connect(button, &QPushButton::clicked, this, [this, i] { finish(QVariant(i)); });
        rows->addWidget(button);
        m_buttons << button;
    }
    scroll->setContent(m_list);
    // Only the list stretches, so handle and title keep their height when the card is short of
    // room.
    layout->addWidget(scroll, 1);
}

QPushButton *OptionSheet::optionButton(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

QCoro::Task<std::optional<int>> OptionSheet::showIn(QWidget *context)
{
    // Fetched before opening, since the sheet may finish and delete itself while this coroutine
    // waits. After the await only locals are used.
    auto slot = resultSlot();
    // The return value can be ignored: a layer that is not shown finishes without a value, which
    // ends the await below.
    openOver(context);
    const QVariant value = co_await *slot;
    // Validity is tested rather than the number, because index 0 is a real choice.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toInt();
}

QCoro::Task<std::optional<int>> OptionSheet::pick(QWidget *context, const QString &title,
                                                  const QList<SheetOption> &options)
{
    // Created without a parent and not deleted here, as a layer deletes itself after finishing.
    auto *sheet = new OptionSheet(title, options);
    co_return co_await sheet->showIn(context);
}
