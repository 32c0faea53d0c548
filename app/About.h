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
// It takes the focus by Tab, shows it with a focus frame, and Return, Enter
// or Space on it count as a click.
class TLinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

    // As a click of the left button.
    void click() { emit clicked(); }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();

    tarvo::ViewerServices& FServices;
};
