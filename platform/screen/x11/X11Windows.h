#pragma once
// The X display's top-level windows and RandR monitor names, on a connection of its own.
#include <memory>
#include <string>

#include "platform/screen/WindowList.h"

class TX11WindowList : public IWindowList {
public:
  // Opens the display ADisplayName ("" = $DISPLAY); raises Exception with a sentence for the
  // user when it cannot be opened.
  explicit TX11WindowList(const std::string& ADisplayName = "");
  ~TX11WindowList() override;
  TX11WindowList(const TX11WindowList&) = delete;
  TX11WindowList& operator=(const TX11WindowList&) = delete;

  // The root window's mapped children, top-most first. Under a window manager these are the
  // frames; the title is that of the client window inside.
  std::vector<TTopLevelWindow> TopLevelWindows() override;
  std::vector<std::string> MonitorNames() override;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
