#pragma once

#include "platform/file_picker.h"

#include <QList>

#include <optional>

// A file picker that shows nothing: every pick yields the scripted answer (none until one is
// set: as if the dialog was cancelled). Install it with FakeFilePicker::install(); the previous
// backend is replaced for the rest of the process (TestEnv::reset does not restore it).
class FakeFilePicker : public FilePickerBackend {
public:
    static FakeFilePicker &install();

    QCoro::Task<std::optional<QStringList>> pickFiles(QWidget *context, FilePickOptions options) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QWidget *context, FilePickOptions options,
                                                     QString suggestedName) override;

    // The answer of every following pick (none: cancelled); a pick without
    // FilePickOptions::multiple yields only its first path, as a dialog for one file would.
    void setAnswer(std::optional<QStringList> paths) { m_answer = std::move(paths); }
    // When set, every following pick throws (the platform's dialog failed).
    void setFails(bool fails) { m_fails = fails; }
    int pickCount() const { return m_picks; }
    // The answer of every following save dialog (none: cancelled), and the names it was offered.
    void setSaveAnswer(std::optional<QString> path) { m_saveAnswer = std::move(path); }
    const QStringList &suggestedSaveNames() const { return m_suggested; }
    const FilePickOptions &lastOptions() const { return m_lastOptions; }

private:
    std::optional<QStringList> m_answer;
    int m_picks = 0;
    std::optional<QString> m_saveAnswer;
    QStringList m_suggested;
    bool m_fails = false;
    FilePickOptions m_lastOptions;
};
