#pragma once

#include <QObject>

#include <functional>
#include <vector>

// Test classes register themselves with APP_TEST(ClassName) in their test_*.cpp file. ctest runs
// each file's classes in a process of its own ("--test <file name without extension>").
struct TestEntry {
    const char *file;
    const char *name;
    std::function<QObject *()> make;
};

std::vector<TestEntry> &testRegistry();
bool registerTest(const char *file, const char *name, std::function<QObject *()> make);

#define APP_TEST(Class)                                                                                                \
    static const bool appTestRegistered_##Class =                                                                      \
        registerTest(__FILE__, #Class, [] { return static_cast<QObject *>(new Class); })
