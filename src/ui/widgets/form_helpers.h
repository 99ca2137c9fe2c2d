#pragma once

class QWidget;

// The small spinning ring of buttons and pages, hidden until shown.
QWidget *makeBusyBar(QWidget *parent);
