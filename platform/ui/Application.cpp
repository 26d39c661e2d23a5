/*
 * Stops exceptions at the edge of event handlers and slots, since Qt does not support them passing
 * through its event loop. Both routes end in ApplicationHandleException, which turns the exception
 * into an error dialog.
 */
#include "Application.h"

#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/ui/Dialogs.h"

TApplication::TApplication(int& AArgc, char** AArgv) : QApplication(AArgc, AArgv) {}

bool TApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (...) {
    ApplicationHandleException(nullptr);
    // The event counts as handled, although its handler was cut short.
    return true;
  }
}

void ApplicationShowException(const std::exception& AE) {
  const auto* E = dynamic_cast<const Exception*>(&AE);
  const std::string Text = E ? E->Message() : std::string(AE.what());
  MessageDlgPosHelp(Text, mtError, {mbOK}, 0, -1, -1, "");
}

void ApplicationHandleException(TObject* /*Sender*/) {
  try {
    // Rethrows the exception in flight to learn its type; with none in flight this would terminate
    // the program.
    throw;
  } catch (const std::exception& E) {
    try {
      ApplicationShowException(E);
    } catch (...) {
      // Nowhere left to report to; the program goes on.
    }
  } catch (...) {
    try {
      MessageDlgPosHelp("Unknown exception.", mtError, {mbOK}, 0, -1, -1, "");
    } catch (...) {
    }
  }
}

void RunHandled(TObject* Sender, const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (...) {
    ApplicationHandleException(Sender);
  }
}
