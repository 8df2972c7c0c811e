// Helpers of the workbench tests: the status line, and running a tool's command until the tool
// says it finished.
#pragma once

#include <functional>

#include <QLabel>
#include <QSignalSpy>

#include "ui/workbench/WorkbenchWindow.h"

namespace gui {

constexpr int kWorkbenchWaitMs = 20000;

inline QString statusOf(workbench::WorkbenchWindow& window) {
    return window.findChild<QLabel*>(QStringLiteral("WorkbenchStatus"))->text();
}

// Runs command and waits for the tab's finished signal; false when it never came.
template <typename Tab>
bool runAndWait(Tab* tab, const std::function<void()>& command) {
    QSignalSpy spy(tab, &Tab::finished);
    command();
    return spy.count() > 0 || spy.wait(kWorkbenchWaitMs);
}

}  // namespace gui
