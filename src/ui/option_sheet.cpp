#include "ui/option_sheet.h"

#include "base/one_shot.h"
#include "core/theme/app_theme.h"
#include "ui/app_style.h"
#include "ui/icons.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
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
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("modalScrollContent"));
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QIcon check = kitIcon(KitIcon::Check, QColor::fromRgba(ThemeColors::primary));
    // When any row carries an icon, the others get an empty one so all labels line up.
    const bool anyIcon = std::any_of(options.begin(), options.end(),
                                     [](const SheetOption &o) { return o.selected || !o.icon.isNull(); });
    QPixmap blank(22, 22);
    blank.fill(Qt::transparent);
    const QIcon empty(blank);
    for (int i = 0; i < options.size(); ++i) {
        const SheetOption &option = options[i];
        auto *button = makeButton(option.label, ButtonKind::SheetOption, m_list);
        button->setProperty("selected", option.selected ? QStringLiteral("true") : QStringLiteral("false"));
        if (option.destructive) {
            setDestructive(button, true);
        }
        if (!option.icon.isNull()) {
            button->setIcon(option.icon);
        } else if (option.selected) {
            button->setIcon(check);
        } else if (anyIcon) {
            button->setIcon(empty);
        }
        button->setIconSize(QSize(22, 22));
        button->setAccessibleName(option.label);
        repolish(button);
        connect(button, &QPushButton::clicked, this, [this, i] { finish(QVariant(i)); });
        rows->addWidget(button);
        m_buttons << button;
    }
    scroll->setContent(m_list);
    layout->addWidget(scroll, 1);
}

QPushButton *OptionSheet::optionButton(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

QCoro::Task<std::optional<int>> OptionSheet::showIn(QWidget *context)
{
    auto slot = resultSlot();
    openOver(context);
    const QVariant value = co_await *slot;
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toInt();
}

QCoro::Task<std::optional<int>> OptionSheet::pick(QWidget *context, const QString &title,
                                                  const QList<SheetOption> &options)
{
    auto *sheet = new OptionSheet(title, options);
    co_return co_await sheet->showIn(context);
}
