// relvaro-bench-gui: the browser window on the offscreen platform against the scaled demo IED
// served from a child process (so that the peak memory is the browser's alone). Prints rows
// of the table: filling the model tree, opening a node of 2 000 data objects, each against
// the toolkit's floor (the same number of items added to a bare tree at once), and the peak
// memory with the whole directory loaded.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "iec61850/server/mms_server.h"
#include "tools/relvaro-ied/demo_model.h"
#include "ui/CRelvaroDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBays = 14;
// GGIO1 of BIGLD gets this many extra data objects, each with stVal and q, to make one large node
// to open.
constexpr int kBigNodeObjects = 2000;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident set (VmHWM) in KiB, or 0 if the line is absent.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The child: serves the model until the parent closes `stop`; writes the port to `ready`.
[[noreturn]] void serve(int ready, int stop) {
    auto model = relvaro::demo::makeDemoIed(kBays);
    auto& node = model->logicalDevice("BIGLD").logicalNode("GGIO1");
    for (int i = 1; i <= kBigNodeObjects; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Ind%04d", i);
        auto& object = node.dataObject(name);
        object.attribute("stVal", IEC61850_FC_ST, relvaro::mms::MmsValuePtr(MmsValue_newBoolean(false)));
        object.attribute("q", IEC61850_FC_ST, relvaro::mms::MmsValuePtr(MmsValue_newBitString(13)));
    }
    relvaro::server::MmsServer server(model);
    // A port of 0 tells the parent the server did not start, and the parent then exits with
    // failure.
    std::uint16_t port = server.start("127.0.0.1", 0) ? server.port() : 0;
    if (write(ready, &port, sizeof port) != sizeof port) std::_Exit(1);
    char byte;
    // Blocks until the parent closes its end of the pipe and read sees end of file.
    while (read(stop, &byte, 1) > 0) {}
    server.stop();
    std::_Exit(0);
}

// Runs three passes of the event loop, so that queued layout and paint events are handled before a
// timer is read.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The toolkit's floor: `count` items added to a bare tree in one call, shown expanded.
double floorOf(int count, QWidget& parent) {
    // A local tree parented to the dialog; it and its items are destroyed when the function
    // returns.
    QTreeWidget tree(&parent);
    tree.setUniformRowHeights(true);
    tree.resize(300, 400);
    tree.show();
    settle();
    const auto start = Clock::now();
    auto* root = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("root")));
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) items.append(new QTreeWidgetItem(QStringList(QStringLiteral("Item%1").arg(i))));
    root->addChildren(items);
    tree.expandItem(root);
    settle();
    return since(start);
}

// Counts descendants, not the item itself: a root with 2 children that have 3 children each gives
// 2 + 6 = 8.
int countItems(const QTreeWidgetItem* item) {
    int n = item->childCount();
    for (int i = 0; i < item->childCount(); ++i) n += countItems(item->child(i));
    return n;
}

void row(const char* figure, double measured, double floor, int items) {
    std::printf("| %s (%d items) | %.1f ms | toolkit floor %.1f ms | %.2f× | measured | |\n", figure, items,
                measured * 1e3, floor * 1e3, measured / floor);
}

}  // namespace

int main(int argc, char** argv) {
    int ready[2], stop[2];
    if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
    // Forked before QApplication exists, so the server child carries no GUI state.
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(ready[0]);
        close(stop[1]);
        serve(ready[1], stop[0]);
    }
    close(ready[1]);
    close(stop[0]);
    std::uint16_t port = 0;
    if (read(ready[0], &port, sizeof port) != sizeof port || port == 0) return 1;

    int status = 0;
    {
        // Scoped so the dialog and application are destroyed before the child is told to stop.
        QApplication app(argc, argv);
        CRelvaroDlg dlg;
        dlg.show();
        settle();
        // Peak with the empty window shown, before any connection.
        const long before = peakKiB();
        auto* modelTree = dlg.findChild<QTreeWidget*>(QStringLiteral("IDC_MODEL_TREE"));
        auto* dataTree = dlg.findChild<QTreeWidget*>(QStringLiteral("IDC_DATA_TREE"));
        auto* address = dlg.findChild<QLineEdit*>(QStringLiteral("IDC_SERVER_ADDR"));
        if (!modelTree || !dataTree || !address) return 1;
        address->setText(QStringLiteral("127.0.0.1:%1").arg(port));

        auto start = Clock::now();
        // The slot is called directly; the time covers the connection and the whole discovery
        // until events settle.
        dlg.OnBnClickedConnect();
        settle();
        const double connectAndList = since(start);
        QTreeWidgetItem* root = modelTree->topLevelItem(0);
        if (root == nullptr) return 1;

        // every device's nodes, every device opened
        start = Clock::now();
        // The root and then each device are expanded in turn, and the time runs until events
        // settle.
        modelTree->expandItem(root);
        for (int i = 0; i < root->childCount(); ++i) modelTree->expandItem(root->child(i));
        settle();
        const double fill = since(start);
        const int modelItems = countItems(root);

        QTreeWidgetItem* big = nullptr;
        // Only the device named BIGLD is searched, and the outer loop stops once GGIO1 has been
        // found there.
        for (int i = 0; i < root->childCount() && !big; ++i) {
            if (root->child(i)->text(0) != QStringLiteral("BIGLD")) continue;
            for (int j = 0; j < root->child(i)->childCount(); ++j) {
                if (root->child(i)->child(j)->text(0) == QStringLiteral("GGIO1")) big = root->child(i)->child(j);
            }
        }
        if (big == nullptr) return 1;
        start = Clock::now();
        dlg.OnNMDblclkModelTree(big, 0);
        QTreeWidgetItem* top = dataTree->topLevelItem(0);
        if (top == nullptr) return 1;
        dataTree->expandItem(top);
        settle();
        const double open = since(start);
        const int dataItems = countItems(top);
        // Read before floorOf builds its comparison trees below, so those trees are not in the
        // peak.
        const long after = peakKiB();

        std::printf(
            "| Browser: Connect pressed until the device list shows (%d devices) | %.1f ms | includes the "
            "whole discovery | | measured | |\n",
            root->childCount(), connectAndList * 1e3);
        row("Browser: model tree filled, every device opened", fill, floorOf(modelItems, dlg), modelItems);
        row("Browser: opening a node of 2 000 data objects", open, floorOf(dataItems, dlg), dataItems);
        // The demo IED's names, plus two per added object (stVal and q), plus one.
        const std::size_t names = relvaro::demo::makeDemoIed(kBays)->variableNameCount() + 2 * kBigNodeObjects + 1;
        std::printf(
            "| Browser: peak memory, whole directory (%zu names) loaded | %.1f MiB | empty window %.1f MiB | "
            "%.0f B per name | measured | |\n",
            names, after / 1024.0, before / 1024.0, (after - before) * 1024.0 / static_cast<double>(names));
    }
    // Closing the write end gives the child end of file, which ends its wait; waitpid then reaps
    // it.
    close(stop[1]);
    waitpid(child, &status, 0);
    return 0;
}
