// The files tab: the IED's file store as a tree (folders fetched when opened) with size and
// time; downloads to a local folder with progress and cancel; deletion after confirmation; a
// COMTRADE record (.cfg with its .dat) fetched and opened in a plot.
#pragma once

#include <QString>

#include "ui/workbench/WorkbenchWindow.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace workbench {

class FilesTab : public WorkbenchTab {
    Q_OBJECT
public:
    enum Column { Name, Size, Modified, ColumnCount };

    explicit FilesTab(WorkbenchWindow& window);

    // Lists the top folder of the server's file store.
    void open();
    void retranslate() override;
    void connectionLost() override;

    // The commands, on a file's name as the server gives it ("COMTRADE/x.cfg").
    void download(const QString& name, const QString& localFolder);
    void remove(const QString& name);
    // Fetches a record's .cfg and .dat into a folder of its own and opens the plot.
    void openRecord(const QString& cfgName);
    // Lists a folder ("COMTRADE/") under its item.
    void list(const QString& folder);

    QTreeWidget* tree() const { return tree_; }
    QTreeWidgetItem* item(const QString& name) const;

signals:
    void finished();
    // A record is on the disk (the plot opens it).
    void recordFetched(const QString& cfgPath);

private:
    QString selectedName() const;

    WorkbenchWindow& window_;
    QString recordFolder_;  // where fetched records go, for the life of the process

    QPushButton* refresh_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* plot_ = nullptr;
    QTreeWidget* tree_ = nullptr;
};

}  // namespace workbench
