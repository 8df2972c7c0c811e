/*
 * Runs posted jobs one at a time on a dedicated thread, each queued as a call on an object that
 * lives there, and skips any that start after shutdown begins.
 */
#include "ui/workbench/WorkbenchWorker.h"

#include <utility>

namespace workbench {

WorkbenchWorker::WorkbenchWorker(relvaro::client::ClientConnection& connection)
    : connection_(connection), context_(new QObject) {
    thread_.setObjectName(QStringLiteral("workbench"));
    context_->moveToThread(&thread_);
    thread_.start();
}

WorkbenchWorker::~WorkbenchWorker() {
    // Set before quitting, so that a running long job sees stopping() and ends between its
    // requests.
    stopping_ = true;
    thread_.quit();
    thread_.wait();
    delete context_;  // with the queued jobs that never ran
}

void WorkbenchWorker::post(Job job) {
    QMetaObject::invokeMethod(
        context_,
        [this, job = std::move(job)] {
            // The flag is checked when the job runs, not when it is posted.
            if (!stopping_) job(connection_);
        },
        Qt::QueuedConnection);
}

}  // namespace workbench
