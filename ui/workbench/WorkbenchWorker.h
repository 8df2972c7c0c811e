// The workbench's one worker thread: every request to the IED runs here, in the order posted,
// so that the window never waits for the network. Jobs hand their results back to the window
// thread with queued calls (see deliver()).
#pragma once

#include <atomic>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QThread>

namespace relvaro::client {
class ClientConnection;
}

namespace workbench {

class WorkbenchWorker {
public:
    using Job = std::function<void(relvaro::client::ClientConnection& connection)>;

    // The connection stays the window's; it must outlive the worker.
    explicit WorkbenchWorker(relvaro::client::ClientConnection& connection);
    // Drops the jobs not begun and waits for the running one (bounded by the request time-out).
    ~WorkbenchWorker();
    WorkbenchWorker(const WorkbenchWorker&) = delete;
    WorkbenchWorker& operator=(const WorkbenchWorker&) = delete;

    void post(Job job);
    // Set when the worker is being shut down: long jobs stop between their requests.
    bool stopping() const { return stopping_.load(); }

private:
    relvaro::client::ClientConnection& connection_;
    QThread thread_;
    QObject* context_;  // lives on thread_; jobs are queued calls on it
    std::atomic<bool> stopping_{false};
};

// Calls function on receiver's thread (the window's), unless receiver is gone by then.
template <typename Function>
void deliver(QObject* receiver, Function&& function) {
    QMetaObject::invokeMethod(receiver, std::forward<Function>(function), Qt::QueuedConnection);
}

}  // namespace workbench
