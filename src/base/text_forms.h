#pragma once

#include <QString>

// "true" or "false": how a flag reads in a log line.
QString boolText(bool value);

// A duration of whole seconds as minutes and seconds, both at least two digits ("01:05",
// "125:00"). A negative duration is not clamped: each part keeps its sign ("-1:-5"); a caller
// that never shows one clamps first.
QString minutesSecondsText(int seconds);
