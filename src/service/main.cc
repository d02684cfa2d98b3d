// Process entry of the pagetally service.
#include <sys/resource.h>

#include <cstdio>

#include "service/server.h"

#ifndef PAGETALLY_VERSION
#define PAGETALLY_VERSION ""
#endif

namespace {

// Every probe holds an inbound and an outbound connection, so the default
// soft limit of 1024 descriptors is too low for a busy instance.
void RaiseDescriptorLimit() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  auto st = pagetally::service::RunMain("pagetally", PAGETALLY_VERSION, argc, argv);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
