/*
 * Flushes the text to stderr before opening the box, so it is out even while a modal one waits.
 */
#include "app/UserNotice.h"

#include <cstdio>

void TellUser(const std::string& AMsg, const std::string& ADetail, TMsgDlgType AType, bool AWait) {
  std::fprintf(stderr, "vistrel: %s\n", AMsg.c_str());
  if (!ADetail.empty()) std::fprintf(stderr, "  %s\n", ADetail.c_str());
  std::fflush(stderr);
  if (AWait)
    MessageDlgDetail(AMsg, ADetail, AType);
  else
    ShowNotice(AMsg, ADetail, AType);
}
