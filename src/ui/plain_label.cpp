#include "ui/plain_label.h"

PlainLabel::PlainLabel(QWidget *parent) : PlainLabel(QString(), Wrap::NoWrap, parent) {}

PlainLabel::PlainLabel(const QString &text, QWidget *parent) : PlainLabel(text, Wrap::NoWrap, parent) {}

PlainLabel::PlainLabel(const QString &text, Wrap wrap, QWidget *parent) : QLabel(parent)
{
    QLabel::setTextFormat(Qt::PlainText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(wrap == Wrap::WordWrap);
    setText(text);
}

PlainLabel::PlainLabel(const QString &text, TextStyle style, Wrap wrap, QWidget *parent)
    : PlainLabel(text, wrap, parent)
{
    setTextStyle(style);
}

void PlainLabel::setTextStyle(TextStyle style) { ::setTextStyle(this, style); }

void PlainLabel::setTextTone(TextTone tone) { ::setTextTone(this, tone); }
