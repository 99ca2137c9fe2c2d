/*
 * Holds the small building blocks the room settings dialogs share: buttons, content column,
 * fields, drop-down and row handling. A dialog fills a column(), adds its buttons with
 * addButtons() and gives the returned index to run(), which compares it with the button chosen.
 */
#include "chat/screens/settings/room_settings_dialog_kit.h"

#include "ui/text_limit.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace RoomSettingsDialogKit {

int addButtons(InWindowDialog *dialog, const QString &confirm)
{
    dialog->addButton(QStringLiteral("キャンセル"));
    const int ok = dialog->addButton(confirm, InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(ok);
    return ok;
}

// The widget has no parent yet, so the caller must hand it on, as the dialogs do with
// setContent().
QWidget *column(QVBoxLayout **layout, int spacing)
{
    auto *content = new QWidget;
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return content;
}

QLineEdit *lineEdit(const QString &objectName, const QString &text, const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    return edit;
}

void clearRows(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() passes the item to the caller, and deleting it leaves its widget alive for
        // deleteLater().
        delete item;
    }
}

void showRows(QLayout *layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *w = layout->itemAt(i)->widget()) {
            w->show();
        }
    }
    layout->invalidate();
}

QString counterText(const QString &text, int max)
{
    return QString::number(TextLimit::graphemeCount(text)) + QLatin1Char('/') + QString::number(max);
}

QComboBox *valueCombo(const QString &objectName, const QStringList &offered, const QString &start,
                      QString (*labelOf)(const QString &), QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    for (const QString &value : offered) {
        combo->addItem(labelOf(value), value);
    }
    // With a and b offered and c as start, c becomes item 2, so findData() below always finds
    // something to select.
    if (!offered.contains(start)) {
        combo->addItem(labelOf(start), start);
    }
    combo->setCurrentIndex(combo->findData(start));
    return combo;
}

std::optional<QString> comboValue(const QComboBox *combo)
{
    // The data is invalid when nothing is selected; an empty string is valid and comes back as a
    // value.
    const QVariant data = combo->currentData();
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}

} // namespace RoomSettingsDialogKit
