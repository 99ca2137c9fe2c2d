#pragma once

#include "ui/modal_layer.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;
class PlainLabel;

struct SheetOption {
    SheetOption(QString label, bool destructive = false, bool selected = false, QIcon icon = QIcon())
        : label(std::move(label)), icon(std::move(icon)), destructive(destructive), selected(selected)
    {}

    QString label;
    QIcon icon;
    // Shown in the theme's red (delete, leave).
    bool destructive = false;
    // The current choice, marked with a check.
    bool selected = false;
    // A second, smaller line under the label (plain text).
    QString subtitle;
    // A thin line above the row, setting it apart from the rows before it.
    bool dividerBefore = false;
};

// A bottom sheet with a list of options. pick() completes with the index of the chosen option,
// or none when the sheet is dismissed (Esc or a tap on the scrim).
class OptionSheet : public ModalLayer {
    Q_OBJECT
public:
    OptionSheet(const QString &title, const QList<SheetOption> &options, QWidget *parent = nullptr);

    QPushButton *optionButton(int index) const;
    int optionCount() const { return static_cast<int>(m_buttons.size()); }

    QCoro::Task<std::optional<int>> showIn(QWidget *context);
    static QCoro::Task<std::optional<int>> pick(QWidget *context, const QString &title,
                                                const QList<SheetOption> &options);

private:
    PlainLabel *m_title = nullptr;
    QWidget *m_list = nullptr;
    QList<QPushButton *> m_buttons;
};
