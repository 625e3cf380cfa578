#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>

#include "utils/observable.h"

namespace tavrel {

// Base of every manager that the start-up sequence initialises: one asynchronous
// initialisation step, a uniform way of logging its failure and a ready flag.
class BaseAsyncMgr {
public:
    virtual ~BaseAsyncMgr() = default;

    // Completes with false when already ready, with true when this call ran the
    // initialisation. Fails only when initError itself fails.
    QCoro::Task<bool> init();

    // Completes once dataReady is true.
    QCoro::Task<> waitForDataReady();

    // False at creation, set to true once and never back.
    Observable<bool> dataReady{false};

    // The manager's class name: the tag of its log lines.
    virtual QString className() const = 0;

protected:
    virtual QCoro::Task<> initInternal() = 0;
    // Given the failure of initInternal and the stack text captured where it was caught.
    virtual QCoro::Task<> initError(std::exception_ptr error, QString stackTrace);
};

}  // namespace tavrel
