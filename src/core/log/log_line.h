#pragma once

#include <QString>
#include <QStringView>

#include <exception>

// Writes lines to the debug log, each after a fixed tag naming the part of the program that
// writes it ("kiosk: ", "[sip-sync] "); a part keeps its tag in one constant:
//     constexpr LogLine log{u"[directory] "};
//     log(QStringLiteral("読み込み count=") + QString::number(count));
// logLine below is the one without a tag.
class LogLine {
public:
    constexpr LogLine() = default;
    constexpr explicit LogLine(QStringView tag) : m_tag(tag) {}

    void operator()(const QString &line) const;
    void operator()(const QString &line, const QString &error) const;
    void operator()(const QString &line, const std::exception_ptr &error) const;

    // The line as it goes to the log: the tag, then the line.
    QString tagged(const QString &line) const;

private:
    QStringView m_tag;
};

inline constexpr LogLine logLine{};
