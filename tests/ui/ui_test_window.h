/*
 * Builds the window that UI tests run in: a LayerHost fills it without margins, and a blank home
 * page is pushed before it is shown. Showing does not wait, so call exposed() before relying on
 * painting or real clicks.
 */
#pragma once

#include "ui/layer_host.h"
#include "ui/navigator.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

// A shown main window whose content is a LayerHost, with a first page "home" on its navigator.
struct UiTestWindow {
    // Owns host as a Qt child, so that pointer dangles once the window is destroyed.
    std::unique_ptr<QWidget> window;
    LayerHost *host = nullptr;
    QWidget *home = nullptr;

    explicit UiTestWindow(QSize size = QSize(480, 640))
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new LayerHost(window.get());
        layout->addWidget(host);
        home = new QWidget;
        home->setObjectName(QStringLiteral("home"));
        navigator()->push(home, QStringLiteral("home"));
        window->show();
    }

    bool exposed() { return QTest::qWaitForWindowExposed(window.get()); }
    Navigator *navigator() const { return host->navigator(); }
};
