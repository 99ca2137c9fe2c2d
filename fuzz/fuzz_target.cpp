// One libFuzzer target: FUZZ_ENTRY names the entry of fuzz_entries.cpp it drives.
#include "fuzz_entries.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FuzzEntry *entry = [] {
        // The parsers' log lines would drown the fuzzer's own output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        for (const FuzzEntry &e : fuzzEntries()) {
            if (std::strcmp(e.name, FUZZ_ENTRY) == 0) {
                return &e;
            }
        }
        return static_cast<const FuzzEntry *>(nullptr);
    }();
    if (entry) {
        entry->run(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    }
    return 0;
}
