// Helpers of the window tests: finding controls, driving trees and pop-up menus like a user.
#pragma once

#include <functional>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "ui/CRelvaroDlg.h"

namespace gui {

// The controls of the main window, found by their resource names.
struct MainControls {
    explicit MainControls(CRelvaroDlg& dlg)
        : modelTree(dlg.findChild<QTreeWidget*>(QStringLiteral("IDC_MODEL_TREE"))),
          dataTree(dlg.findChild<QTreeWidget*>(QStringLiteral("IDC_DATA_TREE"))),
          address(dlg.findChild<QLineEdit*>(QStringLiteral("IDC_SERVER_ADDR"))),
          connect(dlg.findChild<QPushButton*>(QStringLiteral("IDC_CONNECT"))),
          status(dlg.findChild<QLabel*>(QStringLiteral("IDC_STATUS"))),
          language(dlg.findChild<QPushButton*>(QStringLiteral("IDC_LANGUAGE"))),
          label(dlg.findChild<QLabel*>(QStringLiteral("IDC_STATIC"), Qt::FindDirectChildrenOnly)) {}

    bool complete() const { return modelTree && dataTree && address && connect && status && language && label; }

    QTreeWidget* modelTree;
    QTreeWidget* dataTree;
    QLineEdit* address;
    QPushButton* connect;
    QLabel* status;
    QPushButton* language;
    QLabel* label;
};

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

inline QStringList childTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

inline QTreeWidgetItem* child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == text) return item->child(i);
    }
    return nullptr;
}

// Follows a path of item texts from the tree's top level.
inline QTreeWidgetItem* itemAt(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* item = nullptr;
    for (int level = 0; level < path.size(); ++level) {
        if (level == 0) {
            for (int i = 0; i < tree->topLevelItemCount() && !item; ++i) {
                if (tree->topLevelItem(i)->text(0) == path[0]) item = tree->topLevelItem(i);
            }
        } else {
            item = item ? child(item, path[level]) : nullptr;
        }
        if (!item) return nullptr;
    }
    return item;
}

// A point on the item's text, near its start (long texts reach beyond the viewport).
inline QPoint itemCenter(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    const QRect rect = tree->visualItemRect(item);
    return {rect.left() + qMin(rect.width() / 2, 12), rect.center().y()};
}

// A click on the item's expand button, as a user opens it.
inline void clickExpander(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    const QRect rect = tree->visualItemRect(item);
    const QPoint button(rect.left() - tree->indentation() / 2, rect.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, button);
}

inline void clickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, itemCenter(tree, item));
}

// The event sequence of a double click: press, release, double click, release.
inline void doubleClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    const QPoint pos = itemCenter(tree, item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

// What a pop-up menu showed while it was open.
struct PopupSeen {
    bool shown = false;
    QString menuName;
    QStringList texts;
    QStringList names;
};

// Runs `open` (which may show a pop-up menu and block in it); when a menu opens, records it
// and then picks the action named `choose`, or closes the menu when `choose` is empty.
inline PopupSeen withPopup(const std::function<void()>& open, const QString& choose = QString()) {
    PopupSeen seen;
    QTimer probe;
    probe.setSingleShot(true);
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        seen.shown = true;
        seen.menuName = menu->objectName();
        for (QAction* action : menu->actions()) {
            seen.texts << action->text();
            seen.names << action->objectName();
        }
        QAction* action = choose.isEmpty() ? nullptr : menu->findChild<QAction*>(choose);
        if (action) {
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    probe.start();
    open();
    probe.stop();
    return seen;
}

// A right click (the context-menu request) at a point of a tree's viewport.
inline void rightClickAt(QTreeWidget* tree, const QPoint& pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &event);
}

inline PopupSeen rightClickItem(QTreeWidget* tree, QTreeWidgetItem* item, const QString& choose = QString()) {
    const QPoint pos = itemCenter(tree, item);
    return withPopup([&] { rightClickAt(tree, pos); }, choose);
}

// Polls for a widget of type T becoming the active modal widget, then hands it to `handle`.
template <typename T>
void whenModal(const std::function<void(T*)>& handle, int attempts = 200) {
    QTimer::singleShot(0, [handle, attempts] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            handle(widget);
        } else if (attempts > 0) {
            whenModal<T>(handle, attempts - 1);
        }
    });
}

}  // namespace gui
