#pragma once

#include "ui/modal_layer.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class PlainLabel;
class QButtonGroup;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QToolButton;

// The emoji picker of the room screen (stickers and reactions alike): the category bar on top
// (recently used first, then Unicode's groups), the grid of emoji (each named in Japanese where
// the system has the names, EmojiNames), and the search field at the bottom. It opens on the
// recently used emoji; "No Recents" stands in for an empty list. The recent emoji are kept in
// the preferences, newest first.
class EmojiPicker : public QWidget {
    Q_OBJECT
public:
    explicit EmojiPicker(QWidget *parent = nullptr);

    static constexpr int pickerHeight = 320;
    static constexpr int maxRecents = 32;
    static inline const QString recentsKey = QStringLiteral("emoji_picker_recents_v1");

    // The recently used emoji, newest first.
    static QStringList recents();
    // Puts the emoji first among the recent ones.
    static void remember(const QString &emoji);

    // -1: the recent emoji; otherwise the index of the group of EmojiCatalog::groups().
    int currentCategory() const { return m_category; }
    void showCategory(int category);
    // The emoji the grid shows now, in order.
    QStringList shownEmoji() const;
    // Chooses the emoji at that place of the grid, as a click does.
    void choose(int index);
    QLineEdit *searchField() const { return m_search; }
    QListWidget *grid() const { return m_grid; }
    QList<QToolButton *> categoryButtons() const { return m_categoryButtons; }
    bool isEmptyTextShown() const;

signals:
    void emojiSelected(const QString &emoji);

protected:
    void showEvent(QShowEvent *event) override;
    // Enter on the grid chooses the current emoji.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fill(const QStringList &emoji, const QStringList &names);
    void refresh();
    // The emoji shown, named again (once the Japanese names are in).
    void renameShown();

    QList<QToolButton *> m_categoryButtons;
    QButtonGroup *m_categories = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_grid = nullptr;
    PlainLabel *m_empty = nullptr;
    QLineEdit *m_search = nullptr;
    int m_category = -1;
};

// The full emoji picker in a bottom sheet whose height follows it; completes with the chosen
// emoji, or none when dismissed.
class EmojiPickerSheet : public ModalLayer {
    Q_OBJECT
public:
    explicit EmojiPickerSheet(QWidget *parent = nullptr);

    EmojiPicker *picker() const { return m_picker; }
    QCoro::Task<std::optional<QString>> showIn(QWidget *context);
    static QCoro::Task<std::optional<QString>> pick(QWidget *context);

private:
    EmojiPicker *m_picker = nullptr;
};
