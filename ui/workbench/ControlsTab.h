// The controls tab: every controllable data object of a logical node (those with an Oper) with
// its control model and state (stVal, quality, time; read again after every command), and an
// operate panel: the value in the object's own terms, test, interlock and synchro check, the
// originator; Select / Operate / Cancel as the control model allows, the select's time-out
// counting down, the CommandTermination awaited; each outcome in words.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "iec61850_client.h"
#include "ui/workbench/WorkbenchWindow.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace relvaro::client {
class ControlObject;
}

namespace workbench {

class ControlsTab : public WorkbenchTab {
    Q_OBJECT
public:
    enum Column { Object, Model, State, Quality, Time, ColumnCount };
    enum class Command { Select, Operate, Cancel };

    explicit ControlsTab(WorkbenchWindow& window);
    ~ControlsTab() override;

    // Lists the node's ("LD/LN") controllable objects.
    void open(const QString& nodeReference);
    void retranslate() override;
    void connectionLost() override;

    // Selects the object "LD/LN.DO" in the list; false when it is not listed.
    bool choose(const QString& objectReference);
    // Runs a command on the chosen object with the panel's settings.
    void run(Command command);
    // Whether an operate asks first (the user may stop that for the rest of the connection).
    void setConfirmOperate(bool confirm) { confirmOperate_ = confirm; }

    QTreeWidget* objects() const { return objects_; }
    QComboBox* valueChoice() const { return valueChoice_; }
    QLineEdit* valueText() const { return valueText_; }
    QCheckBox* test() const { return test_; }
    QCheckBox* interlockCheck() const { return interlock_; }
    QLabel* outcome() const { return outcome_; }
    QPushButton* button(Command command) const;

signals:
    // A listing, a command or its termination was shown (tests wait for it).
    void finished();

private:
    struct Entry;
    Entry* chosen() const;
    void showChosen();
    void readState(const QString& objectReference);
    void showOutcome(const QString& text, bool good);
    void startCountdown(int ms);

    WorkbenchWindow& window_;
    QString node_;
    // Made on the worker thread, used there only; destroyed with the tab (before the connection).
    std::map<QString, std::shared_ptr<Entry>> entries_;
    bool confirmOperate_ = true;
    bool waitingTermination_ = false;  // an enhanced-security operate runs
    bool terminationSeen_ = false;     // its CommandTermination came (it may come before the answer)
    qint64 selectedUntil_ = 0;         // ms since 1970; 0 when no selection runs

    QLabel* nodeLabel_ = nullptr;
    QTreeWidget* objects_ = nullptr;
    QLabel* objectLabel_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QComboBox* valueChoice_ = nullptr;
    QLineEdit* valueText_ = nullptr;
    QCheckBox* test_ = nullptr;
    QCheckBox* interlock_ = nullptr;
    QCheckBox* synchro_ = nullptr;
    QLabel* originLabel_ = nullptr;
    QComboBox* orCat_ = nullptr;
    QLineEdit* orIdent_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* operate_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* outcome_ = nullptr;
    QTimer* countdownTimer_ = nullptr;
};

}  // namespace workbench
