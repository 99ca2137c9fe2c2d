#pragma once

#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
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
class QLabel *phoneIconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent = nullptr);
// The name assistive technology reads for a round call button with this icon.
QString phoneIconAccessibleName(AppIcon icon);

namespace FormColors {
inline constexpr QRgb blue = ScreenColors::formBlue;
inline constexpr QRgb green = ScreenColors::formGreen;
inline constexpr QRgb orange = ScreenColors::formOrange;
inline constexpr QRgb red = ScreenColors::formRed;
inline constexpr QRgb grey = ScreenColors::formGrey;
inline constexpr QRgb divider = ScreenColors::formDivider;
} // namespace FormColors

// The phone screens take their looks from the theme's style sheet (core/theme/
// screen_style_rules.cpp) through object names and these properties; none sets a style sheet.
// Sets a property the style sheet matches and re-polishes the widget when it changed (the style
// sheet keeps the rules it found for a widget until then).
void setStyleProperty(QWidget *widget, const char *name, const QString &value);
// A text's part in a form or page ("sectionTitle", "fieldCaption", "subtitle", ...: the
// phoneText rules of the theme).
void setPhoneText(QWidget *label, const char *kind);
// The look of the role (a property of the theme's phone rules: "phoneChip", "phoneRoundButton",
// "callCardIcon", ...) in one of the phone's state colours.
void setPhoneTone(QWidget *widget, const char *role, const QColor &color);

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

private:
    QFrame *m_card = nullptr;
    QVBoxLayout *m_rows = nullptr;
    PlainLabel *m_note = nullptr;
    int m_dividerIndent;
    int m_count = 0;
};

// One row of a form card: an icon and a field (or any widget) beside it.
QWidget *formRow(AppIcon icon, QWidget *field, QWidget *parent = nullptr);

// A text field with its caption above and its error text below (hidden while there is none).
class FormTextField : public QWidget {
    Q_OBJECT
public:
    FormTextField(const QString &caption, const QString &hint, QWidget *parent = nullptr);
    QLineEdit *edit() const { return m_edit; }
    void setError(const QString &error);
    QString error() const;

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
    // What its scroll bar is read as: the screen it scrolls ("詳細設定").
    void setScrollName(const QString &name);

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

// A drop-down choice of a form row.
class QComboBox *makeChoice(QWidget *parent = nullptr);

// A full-width button 46 high with a leading icon.
// Destructive: red text and outline.
class QPushButton *makeWideButton(const QString &text, AppIcon icon, ButtonKind kind, bool destructive = false,
                                  QWidget *parent = nullptr);

// The sign-in dialog of a refused choice ("OK" and "ログイン"): true when "ログイン" was chosen.
QCoro::Task<bool> askLoginDialog(QWidget *context, QString title, QString text);
// Pushes the plain sign-in screen over the context's navigator and completes when it has closed.
QCoro::Task<> openUserLoginPage(QWidget *context);
// Pops the page that holds the widget with the result, only while that page is on top.
bool popPageWith(QWidget *widget, const QVariant &result);
// A deletion question with "キャンセル" and a red "削除": true only from "削除".
QCoro::Task<bool> confirmDeleteDialog(QWidget *context, QString title, QString text);
