#include "Alerts.h"

#include <QCoroSignal>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

QCoro::Task<int> MessageBoxAlerts::show(Alert alert) {
    QPointer<QMessageBox> box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Plenko"));
    // The feed's version and notes come from outside: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QPushButton*> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // The first button accepts, the others reject; reading order is kept by adding them
        // right to left as the style places them.
        buttons.append(box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    box->setDefaultButton(buttons.front());
    box->setEscapeButton(buttons.back());
    auto finished = qCoro(box.data(), &QMessageBox::finished);
    box->open();
    co_await finished;
    int pressed = 0;
    if (box) {
        pressed = std::max<int>(0, int(buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton()))));
        box->deleteLater();
    }
    co_return pressed;
}
