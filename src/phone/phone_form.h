#pragma once

#include "phone/phone_icons.h"
#include "ui/app_style.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;
class QVBoxLayout;
class PlainLabel;
class QScrollArea;

// A label that shows the icon.
class QLabel *phoneIconLabel(PhoneIcon icon, const QColor &color, int size, QWidget *parent = nullptr);

namespace FormColors {
inline constexpr QRgb blue = 0xFF1565C0;
inline constexpr QRgb green = 0xFF2E7D32;
inline constexpr QRgb orange = 0xFFEF6C00;
inline constexpr QRgb red = 0xFFD32F2F;
inline constexpr QRgb grey = 0xFF8A8780;
inline constexpr QRgb divider = 0xFFEAE3D4;
} // namespace FormColors

// A titled card of a form: the title upper-cased in small bold grey letters above a white card
// of rows separated by thin lines (indented by dividerIndent).
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString &title, QWidget *parent = nullptr, int dividerIndent = 48);
    // Adds a row (the card takes it); a line separates it from the row before.
    void addRow(QWidget *row);
    // A small grey note under the card.
    PlainLabel *setNote(const QString &text);
    QFrame *card() const { return m_card; }

private:
    QFrame *m_card = nullptr;
    QVBoxLayout *m_rows = nullptr;
    PlainLabel *m_note = nullptr;
    int m_dividerIndent;
    int m_count = 0;
};

// One row of a form card: an icon and a field (or any widget) beside it.
QWidget *formRow(PhoneIcon icon, QWidget *field, QWidget *parent = nullptr);

// A text field with its caption above and its error text below (hidden while there is none).
class FormTextField : public QWidget {
    Q_OBJECT
public:
    FormTextField(const QString &caption, const QString &hint, QWidget *parent = nullptr);
    QLineEdit *edit() const { return m_edit; }
    void setError(const QString &error);
    QString error() const;
    PlainLabel *errorLabel() const { return m_error; }

private:
    QLineEdit *m_edit = nullptr;
    PlainLabel *m_error = nullptr;
};

// A page body that scrolls: a column at most maxWidth wide, centred. Add widgets to layout().
class CenteredColumn : public QWidget {
    Q_OBJECT
public:
    explicit CenteredColumn(int maxWidth = 480, QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Keeps the content at least as tall as its rows need at the current width, so that wrapped
    // texts and fields are never squeezed below their height.
    void fitHeight();

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_columnWidget = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// A small rounded chip of an icon (optional) and a text in one colour.
QWidget *makeChip(const QString &text, const QColor &color, std::optional<PhoneIcon> icon, QWidget *parent = nullptr);

// A drop-down choice of a form row.
class QComboBox *makeChoice(QWidget *parent = nullptr);

// A full-width button 46 high with a leading icon.
// Destructive: red text and outline.
class QPushButton *makeWideButton(const QString &text, PhoneIcon icon, ButtonKind kind, bool destructive = false,
                                  QWidget *parent = nullptr);

// The sign-in dialog of a refused choice ("OK" and "ログイン"): true when "ログイン" was chosen.
QCoro::Task<bool> askLoginDialog(QWidget *context, QString title, QString text);
// Pushes the plain sign-in screen over the context's navigator and completes when it has closed.
QCoro::Task<> openUserLoginPage(QWidget *context);
// Pops the page that holds the widget with the result, only while that page is on top.
bool popPageWith(QWidget *widget, const QVariant &result);
// A deletion question with "キャンセル" and a red "削除": true only from "削除".
QCoro::Task<bool> confirmDeleteDialog(QWidget *context, QString title, QString text);
