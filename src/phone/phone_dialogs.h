#pragma once

#include "sip/utils/connection_diagnosis.h"
#include "ui/modal_layer.h"

#include <qcoro/qcorotask.h>

class QWidget;

// The sheet that explains a failed registration: the likely cause, how sure the diagnosis is,
// what to check and the technical line to pass on to support. It has no buttons; Esc or a tap
// beside it closes it.
class ConnectionDiagnosisSheet : public ModalLayer {
    Q_OBJECT
public:
    explicit ConnectionDiagnosisSheet(const RegistrationDiagnosis &diagnosis, QWidget *parent = nullptr);

    // "可能性: 高" and so on.
    static QString confidenceLabel(DiagnosisConfidence confidence);

    QCoro::Task<> showIn(QWidget *context);
};

// The dialog shown when a call could not use the microphone.
QCoro::Task<> showMicrophoneDialog(QWidget *context);
QString microphoneDialogText();
