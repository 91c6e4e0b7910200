/*
 * Asks for confirmation in a message box that owns itself: it deletes itself on closing, and its
 * finished signal carries the answer to the caller.
 */
#include "shell/quit_dialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace zc {

void show_quit_dialog(std::function<void(bool)> done) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Quit ZorvChat"),
        QStringLiteral("Quit ZorvChat? Any open DM, room, and pop-out windows will be closed."));
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(quit);
    box->setEscapeButton(cancel);
    box->setObjectName(QStringLiteral("zc-quit-dialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // The pressed button is compared by pointer because the result code of finished is not
    // meaningful for custom buttons.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, quit, done = std::move(done)] { done(box->clickedButton() == quit); });
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace zc
