/*
 * Answers file dialogs from scripted values and remembers the options and suggested names passed
 * in, which the test reads back through the reference from install().
 */
#include "fake_file_picker.h"

#include "base/app_exception.h"

FakeFilePicker &FakeFilePicker::install()
{
    auto fake = std::make_unique<FakeFilePicker>();
    // Taken before the move, which leaves fake null; the caller gets a reference without
    // ownership.
    auto *raw = fake.get();
    FilePicker::setBackend(std::move(fake));
    return *raw;
}

QCoro::Task<std::optional<QStringList>> FakeFilePicker::pickFiles(QWidget *, FilePickOptions options)
{
    ++m_picks;
    m_lastOptions = std::move(options);
    // Checked after the bookkeeping, so a failing pick still counts and updates lastOptions().
    if (m_fails) {
        throw AppException(QStringLiteral("file dialog failed"));
    }
    auto answer = m_answer;
    // A dialog for one file gives one file, whatever the user would have liked to pick.
    if (answer && !m_lastOptions.multiple && answer->size() > 1) {
        answer = QStringList{answer->first()};
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickSavePath(QWidget *, FilePickOptions options,
                                                                 QString suggestedName)
{
    m_lastOptions = std::move(options);
    m_suggested << suggestedName;
    auto answer = m_saveAnswer;
    co_return answer;
}
