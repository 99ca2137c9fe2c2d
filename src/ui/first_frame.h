#pragma once

#include <functional>

class QWidget;

// Runs `then` once, right after the widget's first frame: queued behind its first paint, so it
// runs once that paint has been flushed. A widget that is already on the screen is repainted for
// it. Nothing runs when the widget goes away before it is painted.
//
// For work that the first screen does not need and that would slow its first frame down if it
// ran between the show and the paint (loading libraries, starting requests).
void runAfterFirstFrame(QWidget *widget, std::function<void()> then);
