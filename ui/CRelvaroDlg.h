// The main window: address box, Connect/Stop, language button, status line, the model tree
// (devices and nodes) and the data tree (objects and attributes) with its context menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QSize>

#include "server/IEC61850Mgr.h"
#include "ui/TreeItemData.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class CWriteValueDlg;
namespace workbench {
class WorkbenchWindow;
}

class CRelvaroDlg : public QDialog {
    Q_OBJECT

public:
    explicit CRelvaroDlg(QWidget* parent = nullptr);
    ~CRelvaroDlg() override;

    // --- shared with tests and the other pieces of the window ---
    // Splits an item text at its last "[": the name part before it, the tag part from it on.
    static void SplitItemText(const QString& text, std::string& namePart, std::string& tagPart);
    // The item's record reference, ".", and the name part of its text.
    static std::string FullReference(const TreeItemData& record, const std::string& namePart);
    // Tag with brackets ("[ST]") to the library's functional constraint; -1 when unknown.
    static FunctionalConstraint FcFromTag(const std::string& tag);
    // "host:port": host before the first colon, the port read as a decimal number (0 without
    // digits); without a colon the whole text is the host and the port is 102.
    static void SplitServerAddress(const std::string& address, std::string& host, int& port);
    // The record attached to a tree item, or null.
    static TreeItemData* ItemData(const QTreeWidgetItem* item);

    void ClearTrees();
    void FillModelTree(std::vector<std::string> names);
    void LoadDeviceNodes(QTreeWidgetItem* item);
    void LoadDataChildren(QTreeWidgetItem* item);
    void ShowAttributeValue(std::string reference, FunctionalConstraint fc);
    void WriteValueCallback(std::string reference, std::string tag, std::string value);

    // The context menu of the data tree: IDR_POPUP_ZH or IDR_POPUP_EN, owned by the caller.
    std::unique_ptr<QMenu> LoadPopupMenu(int resourceId);
    // The context menu of the window's free area, with the about item.
    std::unique_ptr<QMenu> LoadAboutMenu();
    // The context menu of a model tree item of the given kind (1 device, 2 node) in the
    // language in force: the workbench's tools for it.
    std::unique_ptr<QMenu> LoadModelMenu(int kind);

    IEC61850Mgr* manager() const { return m_pMgr.get(); }
    CWriteValueDlg* writeDialog() const { return m_pWriteDlg.get(); }
    // The workbench of this connection; null until a tool was opened (and in a build without it).
    workbench::WorkbenchWindow* workbenchWindow() const;
    QPoint menuPoint() const { return m_menuPoint; }
    std::size_t modelRecordCount() const { return m_modelItems.size(); }
    std::size_t dataRecordCount() const { return m_dataItems.size(); }

public slots:
    void OnBnClickedConnect();
    void OnBnClickedLanguage();
    void OnTvnItemexpandingModelTree(QTreeWidgetItem* item);
    void OnNMDblclkModelTree(QTreeWidgetItem* item, int column);
    void OnTvnItemexpandingDataTree(QTreeWidgetItem* item);
    void OnTvnSelchangedDataTree(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnNMRClickDataTree(const QPoint& pos);
    void OnModelTreeContextMenu(const QPoint& pos);
    void OnWriteValue();
    void OnCopyName();
    void OnSysCommand(unsigned int nID, long lParam);

protected:
    bool OnInitDialog();
    void DoDataExchange();
    void OnSize(unsigned int nType, int cx, int cy);

    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void CreateTemplateControls();
    TreeItemData* NewModelRecord(int kind);
    TreeItemData* NewDataRecord(int kind, std::string reference);
    QTreeWidgetItem* DataItemAtMenuPoint() const;
    void CentreOverWindow(QWidget& dialog) const;
    void RecentreOnceFramed(QWidget& dialog);
    workbench::WorkbenchWindow& Workbench();
    // Empties and closes the workbench; before the connection it shares goes.
    void CloseWorkbench();

    QIcon m_hIcon;
    QTreeWidget* m_modelTree = nullptr;
    QTreeWidget* m_dataTree = nullptr;
    std::unique_ptr<IEC61850Mgr> m_pMgr;
    std::vector<std::unique_ptr<TreeItemData>> m_modelItems;
    std::vector<std::unique_ptr<TreeItemData>> m_dataItems;
    QPoint m_menuPoint{0, 0};
    QLabel* m_status = nullptr;
    std::unique_ptr<CWriteValueDlg> m_pWriteDlg;
    std::unique_ptr<QWidget> m_workbench;  // a workbench::WorkbenchWindow

    QLabel* m_remoteServerLabel = nullptr;
    QLineEdit* m_serverAddr = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_language = nullptr;

    QSize m_templateSize;    // client size of the template, in pixels
    bool m_resized = false;  // the client area has left the template size at least once
};
