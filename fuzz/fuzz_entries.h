#pragma once

#include <QByteArray>
#include <QList>

// The entry functions of the fuzz targets: each feeds one input to a group of parsers the way
// data from the hub, the channels or the stores reaches them. Expected refusals (format errors,
// AppException) are swallowed; anything else escapes and is a finding. The libFuzzer targets
// (fuzz_<name>) and the regression test (every file of fuzz/regressions/ through every entry)
// both call them.
struct FuzzEntry {
    const char *name;
    void (*run)(const QByteArray &input);
};

const QList<FuzzEntry> &fuzzEntries();
