// TForm2: the About box. A modal tool window with the tool's description,
// the maker's logo and the maker's web address, which opens in the browser
// when clicked.
#pragma once

#include "viewer_services.h"

#include <QDialog>
#include <QLabel>

class QFrame;
class QPushButton;

// A label that reports a click of the left button (Label2, the web address).
class TLinkLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TForm2 : public QDialog {
    Q_OBJECT

public:
    TForm2(tarvo::ViewerServices& services, QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    TLinkLabel* Label2 = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

public slots:
    void BitBtn1Click();
    void Label2Click();

private:
    void FormCreate();

    tarvo::ViewerServices& FServices;
};
