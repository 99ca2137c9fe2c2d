#pragma once

#include "ui/modal_layer.h"
#include "ui/option_sheet.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;
class QToolButton;

// What the user chose on a sheet that holds the quick reaction row.
struct MessageSheetChoice {
    enum class Kind { reaction, morePicker, entry };
    Kind kind = Kind::reaction;
    QString emoji;
    int entry = -1;
};

// The bottom sheet of one message: the quick reaction row (the six emoji of the quick set spread
// over the width, then the add-reaction icon for the full picker) and, below a divider, the
// entries of the message's actions. Without entries it is the reaction picker: the row alone.
// Every choice closes the sheet first.
class MessageActionSheet : public ModalLayer {
    Q_OBJECT
public:
    explicit MessageActionSheet(const QList<SheetOption> &entries, QWidget *parent = nullptr);

    QList<QToolButton *> reactionButtons() const { return m_reactions; }
    QToolButton *moreButton() const { return m_more; }
    QList<QPushButton *> entryButtons() const { return m_entries; }

    QCoro::Task<std::optional<MessageSheetChoice>> showIn(QWidget *context);

private:
    QList<QToolButton *> m_reactions;
    QToolButton *m_more = nullptr;
    QList<QPushButton *> m_entries;
};
