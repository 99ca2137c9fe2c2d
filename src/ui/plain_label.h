#pragma once

#include "ui/app_style.h"
#include "ui/line_break.h"

#include <QLabel>

// A label for text from the hub, a peer or the user: always plain text, so a text that looks
// like HTML is shown as it is and never rendered (no links, no images, no formatting).
// Do not call setTextFormat on it. Wrapped, it breaks its lines by the ui kit's Japanese rule
// (LineBreak): no line starts with small kana or closing punctuation, no one- or
// two-character last line.
class PlainLabel : public QLabel {
    Q_OBJECT
public:
    enum class Wrap { NoWrap, WordWrap };

    explicit PlainLabel(QWidget *parent = nullptr);
    explicit PlainLabel(const QString &text, QWidget *parent = nullptr);
    PlainLabel(const QString &text, Wrap wrap, QWidget *parent = nullptr);
    PlainLabel(const QString &text, TextStyle style, Wrap wrap = Wrap::NoWrap, QWidget *parent = nullptr);

    void setTextStyle(TextStyle style);
    void setTextTone(TextTone tone);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int wrappedHeight(int textWidth) const;
    // The lines of the text at that width. A layout pass asks for the height at a width several
    // times and the paint after it needs the lines at the same width: the lines of the last two
    // widths are kept for as long as the text and the font stay as they are.
    const QList<LineBreak::Line> &brokenLines(int width) const;
    // QLabel measures a wrapped text by laying it out several times over (at about 80 characters,
    // and at half and a quarter of that, on one line and at no width at all) for every new text or
    // font, and its hints are only a start here: this label lays out only what it keeps, Qt's
    // narrowest breaking of the text, as QLabel has it.
    bool measuresItself() const;
    int horizontalExtra() const;
    int qtLayoutWidth(int textWidth) const;
    int narrowestWidth() const;

    struct Broken {
        QString text;
        QFont font;
        int width = -1;
        QList<LineBreak::Line> lines;
    };
    mutable Broken m_broken[2];
    mutable int m_lastBroken = 0;
    struct Narrowest {
        QString text;
        QFont font;
        int extra = 0;
        int width = -1;
    };
    mutable Narrowest m_narrowest;
};

// A tooltip that shows text from the hub, a peer or the user as it is. Qt reads a tooltip text as
// rich text whenever it looks like markup (Qt::mightBeRichText), so a name such as "<b>営業</b>"
// would be rendered bold and "&amp;" shown as "&": the text goes to Qt escaped and marked as
// rich text, which shows every character, line break and run of spaces as typed. An empty text
// gives no tooltip. setPlainToolTip also gives assistive technology the text itself as the
// widget's description.
QString plainToolTip(const QString &text);
void setPlainToolTip(QWidget *widget, const QString &text);
