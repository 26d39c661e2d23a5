/*
 * Writes a message to stderr where needed, then hands it to the dialog functions.
 */
#include "app/window/UserNotice.h"

#include <cstdio>

void TellUser(const std::string& AMsg, const std::string& ADetail, TMsgDlgType AType, TTell AHow) {
  // StderrOnly prints even with a hook set: the switch below shows nothing for it, so the message
  // would be lost.
  if (!MessageDlgHookSet() || AHow == TTell::StderrOnly) {
    std::fprintf(stderr, "vistrel: %s\n", AMsg.c_str());
    if (!ADetail.empty()) std::fprintf(stderr, "  %s\n", ADetail.c_str());
    std::fflush(stderr);
  }
  switch (AHow) {
    case TTell::Dialog: MessageDlgDetail(AMsg, ADetail, AType); break;
    case TTell::Notice: ShowNotice(AMsg, ADetail, AType); break;
    case TTell::StderrOnly: break;
  }
}
