#pragma once
// The application object and its default exception handling.
#include <QApplication>

#include <exception>
#include <functional>

class TObject;

// The program's QApplication. An exception that escapes an event handler on the main
// thread is shown to the user by ApplicationHandleException and the program goes on.
class TApplication : public QApplication {
public:
  TApplication(int& AArgc, char** AArgv);
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
};

// Call inside a catch block: shows the message of the exception being handled in an error
// dialog (see MessageDlgPosHelp) and returns. Main thread only.
void ApplicationHandleException(TObject* Sender);
// Shows the message of AE in an error dialog. Main thread only.
void ApplicationShowException(const std::exception& AE);
// Runs AProc; an exception it raises goes to ApplicationHandleException. For the slots
// that connect Qt signals to the window's handlers.
void RunHandled(TObject* Sender, const std::function<void()>& AProc);
