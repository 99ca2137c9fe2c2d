#pragma once

#include <QString>
#include <QStringList>

// The explanation of a failed (or successful) registration on the diagnosis sheet of the phone
// screen. Pure: no state, no logging, never throws.

enum class DiagnosisConfidence { high, medium, low };

QString valueName(DiagnosisConfidence confidence);
// "DiagnosisConfidence.high" and so on, for log lines.
QString textForm(DiagnosisConfidence confidence);

struct RegistrationDiagnosis {
    DiagnosisConfidence confidence = DiagnosisConfidence::low;
    QString title;
    QString explanation;
    QStringList checks;
    // The inputs on one line, for the user to pass on to support.
    QString technicalDetails;

    bool operator==(const RegistrationDiagnosis &) const = default;
};

// host: the active account's server host ("" without one); stackStatus: the SIP stack's status
// code of the last attempt; port: the effective port (0 without an account); reason: the reason
// of the last registration event; sipCode: its SIP status code; transport: the account's
// transport text ("UDP" without an account).
RegistrationDiagnosis diagnoseRegistration(const QString &host, int stackStatus, int port, const QString &reason,
                                           int sipCode, const QString &transport);
