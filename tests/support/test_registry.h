#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QApplication;

// Test classes register themselves with APP_TEST(ClassName) in their test_*.cpp file. ctest runs
// each file's classes in a process of its own ("--test <file name without extension>").
struct TestEntry {
    const char *file;
    const char *name;
    std::function<QObject *()> make;
};

std::vector<TestEntry> &testRegistry();
bool registerTest(const char *file, const char *name, std::function<QObject *()> make);

// The argument is pasted into a name as well, so it can only be a plain class name: parentheses
// around it in "new Class" would guard against nothing.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define APP_TEST(Class)                                                                                                \
    static const bool appTestRegistered_##Class =                                                                      \
        registerTest(__FILE__, #Class, [] { return static_cast<QObject *>(new Class); })
// NOLINTEND(bugprone-macro-parentheses)

// The application object of a test executable: QApplication unless the folder's tests register
// their own subclass with APP_TEST_APPLICATION(ClassName) (one per executable).
using ApplicationFactory = std::function<std::unique_ptr<QApplication>(int &argc, char **argv)>;
bool registerApplicationFactory(ApplicationFactory factory);

#define APP_TEST_APPLICATION(Class)                                                                                    \
    static const bool appTestApplicationRegistered_##Class = registerApplicationFactory(                               \
        [](int &argc, char **argv) -> std::unique_ptr<QApplication> { return std::make_unique<Class>(argc, argv); })
